/* kestrava.c -- the PostgreSQL extension `kestrava`: SQL functions over the
   kestrava_* calls of libKestrava, which is linked into this module.

   Every function here is a thin surface: it hands the datum's bytes and
   their length to the library and turns the kestrava_result into a row.  A
   grouping outcome is never an error; nothing is written to the server's
   output or log.  The library is reentrant and keeps no state, so the
   functions are PARALLEL SAFE.

   The comorbidity tier lists are the library's built-in ones unless the
   setting kestrava.tier_lists names tier-list packs: only a superuser (or
   the server's configuration) can set it, so no ordinary user can make the
   server open a file.  Each backend, parallel workers included (they get
   the leader's settings), opens the packs once, at its first grouping call
   after the setting changed, and the library checks them in full there.
   Results can thus depend on a setting: the grouping functions are STABLE. */
#include "postgres.h"

#include <string.h>

#include "access/htup_details.h"
#include "catalog/pg_type.h"
#include "fmgr.h"
#include "funcapi.h"
#include "mb/pg_wchar.h"
#include "miscadmin.h"
#include "nodes/pg_list.h"
#include "utils/builtins.h"
#include "utils/date.h"
#include "utils/guc.h"
#include "utils/tuplestore.h"
#include "utils/varlena.h"

#include "kestrava.h"

PG_MODULE_MAGIC;

void		_PG_init(void);

/* kestrava.tier_lists: the packs, as a list of paths ("" for none). */
static char *tier_lists_setting = NULL;

/* The set opened from it in this backend, and the value it was opened
   from (malloc'd; NULL before the first grouping call). */
static kestrava_tier_set *tier_set = NULL;
static char *tier_set_setting = NULL;

/* The paths of a value of kestrava.tier_lists, or false for a list that
   cannot be read. */
static bool
split_tier_lists(const char *value, List **paths)
{
	return SplitDirectoriesString(pstrdup(value), ',', paths);
}

/* Opens the set of the packs named, or reports why not with elevel.  The
   pack's own words go to a superuser; to anyone else they go to the server
   log only, since they may quote a line of the file. */
static kestrava_tier_set *
open_tier_set(List *paths, int elevel)
{
	const char **names = palloc0(sizeof(char *) * (list_length(paths) + 1));
	kestrava_pack_error error;
	kestrava_tier_set *set = NULL;
	ListCell   *cell;
	int			n = 0;

	foreach(cell, paths)
		names[n++] = (const char *) lfirst(cell);
	memset(&error, 0, sizeof error);
	if (kestrava_tier_set_open(names, n, &set, &error) == 0)
		return set;
	if (superuser())
		ereport(elevel,
				(errcode(ERRCODE_CONFIG_FILE_ERROR),
				 errmsg("kestrava: the tier-list packs of kestrava.tier_lists cannot be opened"),
				 errdetail("%s%s%s: %s", error.file, error.line > 0 ? ", line " : "",
						   error.line > 0 ? psprintf("%d", error.line) : "", error.message)));
	else
		ereport(elevel,
				(errcode(ERRCODE_CONFIG_FILE_ERROR),
				 errmsg("kestrava: the tier-list packs of kestrava.tier_lists cannot be opened"),
				 errdetail_log("%s%s%s: %s", error.file, error.line > 0 ? ", line " : "",
							   error.line > 0 ? psprintf("%d", error.line) : "", error.message),
				 errhint("The server log says why; a superuser can correct kestrava.tier_lists.")));
	return NULL;
}

/* True while _PG_init defines the setting: a value set in the session
   before the module was loaded is then applied again. */
static bool defining_setting = false;

/* A SET of the setting in a session is checked at once, the packs opened
   and closed; a value from the configuration, or one set before the module
   was loaded, is checked where it is used (current_tier_set), so that a
   wrong one fails the grouping calls rather than leaving the built-in lists
   in use with no more than a warning. */
static bool
check_tier_lists(char **newval, void **extra, GucSource source)
{
	List	   *paths;
	kestrava_tier_set *set;

	if (!split_tier_lists(*newval, &paths))
	{
		GUC_check_errdetail("The value is a comma-separated list of paths to tier-list packs.");
		return false;
	}
	if (source < PGC_S_INTERACTIVE || paths == NIL || defining_setting)
		return true;
	set = open_tier_set(paths, WARNING);
	kestrava_tier_set_close(set);
	return set != NULL;
}

/* The tier set of kestrava.tier_lists (NULL: the built-in lists), opened
   once per value in this backend; an ERROR when the packs cannot be. */
static const kestrava_tier_set *
current_tier_set(void)
{
	const char *setting = tier_lists_setting ? tier_lists_setting : "";
	List	   *paths;

	if (tier_set_setting != NULL && strcmp(tier_set_setting, setting) == 0)
		return tier_set;
	kestrava_tier_set_close(tier_set);
	tier_set = NULL;
	free(tier_set_setting);
	tier_set_setting = NULL;
	if (!split_tier_lists(setting, &paths))
		ereport(ERROR,
				(errcode(ERRCODE_INVALID_PARAMETER_VALUE),
				 errmsg("kestrava: kestrava.tier_lists is not a list of paths")));
	if (paths != NIL)
		tier_set = open_tier_set(paths, ERROR);
	tier_set_setting = strdup(setting);
	if (tier_set_setting == NULL)
	{
		kestrava_tier_set_close(tier_set);
		tier_set = NULL;
		ereport(ERROR, (errcode(ERRCODE_OUT_OF_MEMORY), errmsg("out of memory")));
	}
	return tier_set;
}

void
_PG_init(void)
{
	defining_setting = true;
	DefineCustomStringVariable("kestrava.tier_lists",
							   "Tier-list packs the kestrava functions group with, instead of the built-in lists.",
							   "A comma-separated list of paths on the server, one pack per code family; "
							   "empty for the built-in lists.",
							   &tier_lists_setting,
							   "",
							   PGC_SUSET,
							   GUC_LIST_INPUT,
							   check_tier_lists, NULL, NULL);
	defining_setting = false;
	MarkGUCPrefixReserved("kestrava");
}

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
	COL_NO_RULE_VERSION,
	COL_NO_CMG_ROW,
	RESULT_COLUMNS
};

/* The columns of a kestrava_result created by version 1.0, which an
   installation keeps until ALTER EXTENSION kestrava UPDATE: the first ones. */
#define RESULT_COLUMNS_1_0 (COL_MESSAGE + 1)

/* Their names and types, as kestrava--1.0.sql and kestrava--1.0--1.1.sql
   create them. */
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
	[COL_NO_RULE_VERSION] = {"no_rule_version", BOOLOID},
	[COL_NO_CMG_ROW] = {"no_cmg_row", BOOLOID},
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

	if (desc->natts != RESULT_COLUMNS && desc->natts != RESULT_COLUMNS_1_0)
		changed = psprintf("It has %d columns (dropped ones included), not %d.", desc->natts, RESULT_COLUMNS);
	for (i = 0; changed == NULL && i < desc->natts; i++)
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
	values[COL_NO_RULE_VERSION] = BoolGetDatum((r->flags & KESTRAVA_NO_RULE_VERSION) != 0);
	values[COL_NO_CMG_ROW] = BoolGetDatum((r->flags & KESTRAVA_NO_CMG_ROW) != 0);
	/* A type of version 1.0 takes the columns it has, the first ones. */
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

	kestrava_group_with(current_tier_set(), VARDATA_ANY(record), VARSIZE_ANY_EXHDR(record), &r);
	return result_datum(fcinfo, &r);
}

PG_FUNCTION_INFO_V1(pg_kestrava_group_xml);
Datum
pg_kestrava_group_xml(PG_FUNCTION_ARGS)
{
	/* The whole document (text, or bytea as its bytes): the library refuses
	   one that is too large. */
	text	   *document = PG_GETARG_TEXT_PP(0);
	kestrava_result r;

	kestrava_group_xml_with(current_tier_set(), VARDATA_ANY(document), VARSIZE_ANY_EXHDR(document), &r);
	return result_datum(fcinfo, &r);
}

PG_FUNCTION_INFO_V1(pg_kestrava_explain);
Datum
pg_kestrava_explain(PG_FUNCTION_ARGS)
{
	struct varlena *record = record_argument(fcinfo);
	const char *bytes = VARDATA_ANY(record);
	size_t		length = VARSIZE_ANY_EXHDR(record);
	const kestrava_tier_set *set = current_tier_set();
	char		first[8192];
	char	   *buffer = first;
	size_t		n;

	/* Most explanations fit the first buffer; a longer one is asked again. */
	n = kestrava_explain_with(set, bytes, length, first, sizeof first);
	if (n >= sizeof first)
	{
		if (n >= MaxAllocSize)
			n = MaxAllocSize - 1;
		buffer = palloc(n + 1);
		n = kestrava_explain_with(set, bytes, length, buffer, n + 1);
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
	const kestrava_tier_set *set = current_tier_set();
	int			count = kestrava_tier_set_lists(set, NULL, 0);
	kestrava_tier_list_info *lists;
	int			i;

	InitMaterializedSRF(fcinfo, 0);
	if (count <= 0)
		return (Datum) 0;
	lists = palloc0(sizeof(kestrava_tier_list_info) * count);
	count = Min(count, kestrava_tier_set_lists(set, lists, count));
	for (i = 0; i < count; i++)
	{
		const kestrava_tier_list_info *l = &lists[i];
		Datum		values[9];
		bool		nulls[9] = {false};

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
		/* Version 1.1 adds where the list comes from; 1.0 has 8 columns. */
		values[8] = CStringGetTextDatum(l->origin == KESTRAVA_LIST_PACK ? "pack" :
										l->origin == KESTRAVA_LIST_IMPORTED ? "imported" : "built-in");
		tuplestore_putvalues(rsinfo->setResult, rsinfo->setDesc, values, nulls);
	}
	return (Datum) 0;
}
