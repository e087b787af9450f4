/* kestrava.c -- the PostgreSQL extension `kestrava`: SQL functions over the
   kestrava_* calls of libKestrava, which is linked into this module.

   Every function here is a thin surface: it hands the datum's bytes and
   their length to the library and turns the kestrava_result into a row.  A
   grouping outcome is never an error; nothing is written to the server's
   output or log.  The library is reentrant and keeps no state, so the
   functions are PARALLEL SAFE. */
#include "postgres.h"

#include <string.h>

#include "access/htup_details.h"
#include "catalog/pg_type.h"
#include "fmgr.h"
#include "funcapi.h"
#include "mb/pg_wchar.h"
#include "utils/builtins.h"
#include "utils/date.h"
#include "utils/tuplestore.h"

#include "kestrava.h"

PG_MODULE_MAGIC;

/* The columns of the SQL type kestrava_result, in its order. */
enum {
	COL_RESULT,
	COL_CMG_CODE,
	COL_RETURN_CODE,
	COL_MOTOR_SCORE,
	COL_COG_SCORE,
	COL_AGE,
	COL_RULE_VERSION,
	COL_GROUPER_RELEASE,
	COL_RIC,
	COL_TIER_MAY_BE_D,
	COL_MESSAGE,
	RESULT_COLUMNS
};

/* Their names and types, as kestrava--1.0.sql creates them. */
static const struct
{
	const char *name;
	Oid			type;
}			result_columns[RESULT_COLUMNS] = {
	[COL_RESULT] = {"result", INT4OID},
	[COL_CMG_CODE] = {"cmg_code", TEXTOID},
	[COL_RETURN_CODE] = {"return_code", INT4OID},
	[COL_MOTOR_SCORE] = {"motor_score", TEXTOID},
	[COL_COG_SCORE] = {"cog_score", INT4OID},
	[COL_AGE] = {"age", INT4OID},
	[COL_RULE_VERSION] = {"rule_version", TEXTOID},
	[COL_GROUPER_RELEASE] = {"grouper_release", TEXTOID},
	[COL_RIC] = {"ric", TEXTOID},
	[COL_TIER_MAY_BE_D] = {"tier_may_be_d", BOOLOID},
	[COL_MESSAGE] = {"message", TEXTOID},
};

/*
 * Text for the database from bytes the library wrote.  The library echoes
 * record bytes in explanations (items as read, cut at their field widths), so
 * a multi-byte character can arrive cut in two: such bytes, and any NUL,
 * become '?' so that the value is valid in the database encoding.  Plain
 * ASCII, the usual case, is copied as it is.
 */
static text *
database_text(const char *bytes, size_t length)
{
	text	   *out;
	char	   *p;
	int			encoding;
	size_t		i;

	if (length > MaxAllocSize - VARHDRSZ)
		length = MaxAllocSize - VARHDRSZ;
	encoding = GetDatabaseEncoding();
	if (memchr(bytes, '\0', length) == NULL &&
		pg_verify_mbstr(encoding, bytes, (int) length, true))
		return cstring_to_text_with_len(bytes, (int) length);

	out = cstring_to_text_with_len(bytes, (int) length);
	p = VARDATA(out);
	for (i = 0; i < length;)
	{
		int			n = p[i] == '\0' ? -1 : pg_encoding_verifymbchar(encoding, p + i, (int) (length - i));

		if (n <= 0)
		{
			p[i] = '?';
			n = 1;
		}
		i += n;
	}
	return out;
}

/* A NUL-terminated field of a kestrava_result, read at most to its size. */
static Datum
field_text(const char *field, size_t size)
{
	return PointerGetDatum(database_text(field, strnlen(field, size)));
}

/*
 * Refuses a row type that is not kestrava_result as the extension created
 * it.  Its owner can change it (ALTER TYPE ... ALTER ATTRIBUTE ... TYPE),
 * and a value of the wrong type in a column would crash the backend.
 */
static void
check_result_columns(TupleDesc desc)
{
	const char *changed = NULL;
	int			i;

	if (desc->natts != RESULT_COLUMNS)
		changed = psprintf("It has %d columns (dropped ones included), not %d.", desc->natts, RESULT_COLUMNS);
	for (i = 0; changed == NULL && i < RESULT_COLUMNS; i++)
	{
		Form_pg_attribute column = TupleDescAttr(desc, i);

		if (column->attisdropped)
			changed = psprintf("Its column %d was dropped.", i + 1);
		else if (strcmp(NameStr(column->attname), result_columns[i].name) != 0 ||
				 column->atttypid != result_columns[i].type)
			changed = psprintf("Its column %d is %s %s, not %s %s.", i + 1,
							   quote_identifier(NameStr(column->attname)), format_type_be(column->atttypid),
							   result_columns[i].name, format_type_be(result_columns[i].type));
	}
	if (changed != NULL)
		ereport(ERROR,
				(errcode(ERRCODE_DATATYPE_MISMATCH),
				 errmsg("kestrava: the result type %s is not the one the extension created",
						format_type_be(desc->tdtypeid)),
				 errdetail_internal("%s", changed),
				 errhint("DROP EXTENSION kestrava CASCADE and CREATE EXTENSION kestrava create it again.")));
}

/*
 * The row type of the calling function (kestrava_result), looked up and
 * checked once per call site and kept with it.
 */
static TupleDesc
result_descriptor(FunctionCallInfo fcinfo)
{
	TupleDesc	desc = (TupleDesc) fcinfo->flinfo->fn_extra;

	if (desc == NULL)
	{
		MemoryContext old = MemoryContextSwitchTo(fcinfo->flinfo->fn_mcxt);

		if (get_call_result_type(fcinfo, NULL, &desc) != TYPEFUNC_COMPOSITE)
			ereport(ERROR,
					(errcode(ERRCODE_DATATYPE_MISMATCH),
					 errmsg("kestrava: the function must return the composite type kestrava_result")));
		check_result_columns(desc);
		desc = BlessTupleDesc(desc);
		MemoryContextSwitchTo(old);
		fcinfo->flinfo->fn_extra = desc;
	}
	return desc;
}

static Datum
result_datum(FunctionCallInfo fcinfo, const kestrava_result *r)
{
	Datum		values[RESULT_COLUMNS];
	bool		nulls[RESULT_COLUMNS] = {false};

	values[COL_RESULT] = Int32GetDatum(r->result);
	values[COL_CMG_CODE] = field_text(r->cmg_code, sizeof r->cmg_code);
	values[COL_RETURN_CODE] = Int32GetDatum(r->return_code);
	values[COL_MOTOR_SCORE] = field_text(r->motor_score, sizeof r->motor_score);
	values[COL_COG_SCORE] = Int32GetDatum(r->cog_score);
	values[COL_AGE] = Int32GetDatum(r->age);
	values[COL_RULE_VERSION] = field_text(r->rule_version, sizeof r->rule_version);
	values[COL_GROUPER_RELEASE] = field_text(r->grouper_release, sizeof r->grouper_release);
	values[COL_RIC] = field_text(r->ric, sizeof r->ric);
	values[COL_TIER_MAY_BE_D] = BoolGetDatum((r->flags & KESTRAVA_TIER_MAY_BE_D) != 0);
	values[COL_MESSAGE] = field_text(r->message, sizeof r->message);
	return HeapTupleGetDatum(heap_form_tuple(result_descriptor(fcinfo), values, nulls));
}

/*
 * The bytes of a record argument (text or bytea: either way the value's own
 * bytes, unconverted) that grouping can read.  Grouping reads the
 * first KESTRAVA_RECORD_MIN bytes only, so a compressed or out-of-line value
 * is detoasted no further than that; an inline value is used in place.
 */
static struct varlena *
record_argument(FunctionCallInfo fcinfo)
{
	struct varlena *raw = (struct varlena *) PG_GETARG_POINTER(0);

	if (VARATT_IS_EXTERNAL(raw) || VARATT_IS_COMPRESSED(raw))
		return pg_detoast_datum_slice(raw, 0, KESTRAVA_RECORD_MIN);
	return raw;
}

PG_FUNCTION_INFO_V1(pg_kestrava_group);
Datum
pg_kestrava_group(PG_FUNCTION_ARGS)
{
	struct varlena *record = record_argument(fcinfo);
	kestrava_result r;

	kestrava_group(VARDATA_ANY(record), VARSIZE_ANY_EXHDR(record), &r);
	return result_datum(fcinfo, &r);
}

PG_FUNCTION_INFO_V1(pg_kestrava_group_xml);
Datum
pg_kestrava_group_xml(PG_FUNCTION_ARGS)
{
	/* The whole document: the library refuses one that is too large. */
	text	   *document = PG_GETARG_TEXT_PP(0);
	kestrava_result r;

	kestrava_group_xml(VARDATA_ANY(document), VARSIZE_ANY_EXHDR(document), &r);
	return result_datum(fcinfo, &r);
}

PG_FUNCTION_INFO_V1(pg_kestrava_explain);
Datum
pg_kestrava_explain(PG_FUNCTION_ARGS)
{
	struct varlena *record = record_argument(fcinfo);
	const char *bytes = VARDATA_ANY(record);
	size_t		length = VARSIZE_ANY_EXHDR(record);
	char		first[8192];
	char	   *buffer = first;
	size_t		n;

	/* Most explanations fit the first buffer; a longer one is asked again. */
	n = kestrava_explain(bytes, length, first, sizeof first);
	if (n >= sizeof first)
	{
		if (n >= MaxAllocSize)
			n = MaxAllocSize - 1;
		buffer = palloc(n + 1);
		n = kestrava_explain(bytes, length, buffer, n + 1);
		n = Min(n, strnlen(buffer, n));
	}
	PG_RETURN_TEXT_P(database_text(buffer, n));
}

PG_FUNCTION_INFO_V1(pg_kestrava_version);
Datum
pg_kestrava_version(PG_FUNCTION_ARGS)
{
	PG_RETURN_TEXT_P(cstring_to_text(kestrava_version()));
}

/* Optional text of the tier-list status: NULL when the library leaves "". */
static void
optional_text(const char *field, size_t size, Datum *value, bool *null)
{
	*null = field[0] == '\0';
	*value = *null ? (Datum) 0 : field_text(field, size);
}

PG_FUNCTION_INFO_V1(pg_kestrava_tier_lists);
Datum
pg_kestrava_tier_lists(PG_FUNCTION_ARGS)
{
	ReturnSetInfo *rsinfo = (ReturnSetInfo *) fcinfo->resultinfo;
	int			count = kestrava_tier_lists(NULL, 0);
	kestrava_tier_list_info *lists;
	int			i;

	InitMaterializedSRF(fcinfo, 0);
	if (count <= 0)
		return (Datum) 0;
	lists = palloc0(sizeof(kestrava_tier_list_info) * count);
	count = Min(count, kestrava_tier_lists(lists, count));
	for (i = 0; i < count; i++)
	{
		const kestrava_tier_list_info *l = &lists[i];
		Datum		values[8];
		bool		nulls[8] = {false};

		values[0] = field_text(l->rule_version, sizeof l->rule_version);
		values[1] = field_text(l->list_name, sizeof l->list_name);
		values[2] = Int32GetDatum(l->rows_bundled);
		values[3] = Int32GetDatum(l->rows_expected);
		values[4] = BoolGetDatum(l->complete != 0);
		optional_text(l->source, sizeof l->source, &values[5], &nulls[5]);
		optional_text(l->sha256, sizeof l->sha256, &values[6], &nulls[6]);
		nulls[7] = l->imported_on[0] == '\0';
		if (!nulls[7])
		{
			char		date[sizeof l->imported_on];

			strlcpy(date, l->imported_on, sizeof date);
			values[7] = DirectFunctionCall1(date_in, CStringGetDatum(date));
		}
		tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
	}
	return (Datum) 0;
}
