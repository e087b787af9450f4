// _kestrava: the Python extension of the kestrava package, over the
// library's kestrava_* calls (plain Python C API, no other dependency).
//
// Records and documents are read straight out of the caller's bytes or str
// objects: a bytes object's buffer, or a str's one-byte (Latin-1) storage,
// so nothing is copied.  Results are instances of kestrava.Result, a
// dataclass over this module's ResultFields type, whose read-only members
// hold the fields: a result is filled here in C, without a call per field,
// which would cost more than the grouping itself.  group_many groups in C++
// worker threads with the GIL released while the calling thread turns the
// previous batch into objects.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>  // T_OBJECT_EX and READONLY (Py_T_OBJECT_EX, Py_READONLY from 3.12)

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kestrava.h"

namespace {

// ---------------------------------------------------------------------------
// Result fields, in the order of kestrava.Result's fields.

enum Field {
    F_RESULT,
    F_CMG_CODE,
    F_TIER,
    F_CMG_NUMBER,
    F_MOTOR_SCORE,
    F_COG_SCORE,
    F_AGE,
    F_RULE_VERSION,
    F_GROUPER_RELEASE,
    F_RIC,
    F_TIER_MAY_BE_D,
    F_MESSAGE,
    F_MEANING,
    F_RETURN_CODE,
    F_NO_RULE_VERSION,
    F_NO_CMG_ROW,
    F_COUNT
};

// Ended by nullptr, as a keyword list is.
const char* const kFieldNames[F_COUNT + 1] = {
    "result", "cmg_code", "tier", "cmg_number", "motor_score", "cog_score", "age",
    "rule_version", "grouper_release", "ric", "tier_may_be_d", "message", "meaning", "return_code",
    "no_rule_version", "no_cmg_row", nullptr};

enum FieldKind { K_INT, K_TEXT, K_BOOL };
const FieldKind kFieldKinds[F_COUNT] = {K_INT,  K_TEXT, K_TEXT, K_TEXT, K_TEXT, K_INT,  K_INT,
                                        K_TEXT, K_TEXT, K_TEXT, K_BOOL, K_TEXT, K_TEXT, K_INT,
                                        K_BOOL, K_BOOL};
// The fields that Result of the earlier releases lacks: they come last, and
// a Result built or unpickled without them has them False.
constexpr int kEarlierFields = F_NO_RULE_VERSION;

// The mark of kestrava_result.flags a K_BOOL field shows.
unsigned flag_of(int field) {
    return field == F_TIER_MAY_BE_D ? KESTRAVA_TIER_MAY_BE_D
           : field == F_NO_RULE_VERSION ? KESTRAVA_NO_RULE_VERSION
           : field == F_NO_CMG_ROW ? KESTRAVA_NO_CMG_ROW : 0u;
}

constexpr int kMaxThreads = 1024;  // the tool's limit for --threads
constexpr Py_ssize_t kBatch = 8192;

PyTypeObject* g_result_type = nullptr;  // kestrava.Result, set by _bind
PyObject* g_empty = nullptr;            // ""

// ---------------------------------------------------------------------------
// Short texts (CMG codes, scores, versions, RICs) repeat across results:
// one str object each, shared.  Bounded, so odd inputs cannot grow it.

class TextCache {
public:
    // A new reference to the str of s[0..n), n <= 7.
    PyObject* get(const char* s, std::size_t n) {
        if (n == 0) return Py_NewRef(g_empty);
        std::uint64_t key = n;
        for (std::size_t i = 0; i < n; ++i) key |= static_cast<std::uint64_t>(static_cast<unsigned char>(s[i])) << (8 * (i + 1));
        std::size_t slot = static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 52);  // 4096 slots
        for (std::size_t probe = 0; probe < 8; ++probe) {
            Entry& e = table_[(slot + probe) & (kSlots - 1)];
            if (e.text == nullptr) {
                PyObject* text = PyUnicode_DecodeLatin1(s, static_cast<Py_ssize_t>(n), nullptr);
                if (!text) return nullptr;
                e.key = key;
                e.text = text;
                return Py_NewRef(text);
            }
            if (e.key == key) return Py_NewRef(e.text);
        }
        return PyUnicode_DecodeLatin1(s, static_cast<Py_ssize_t>(n), nullptr);  // neighbourhood full
    }

private:
    static constexpr std::size_t kSlots = 4096;
    struct Entry {
        std::uint64_t key = 0;
        PyObject* text = nullptr;
    };
    Entry table_[kSlots];
};

TextCache* g_texts = nullptr;
PyObject* g_meanings[128] = {};  // meaning of result codes 0..127 (others are made per call)

std::size_t field_length(const char* s, std::size_t size) {
    const void* nul = std::memchr(s, '\0', size);
    return nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - s) : size;
}

PyObject* short_text(const char* s, std::size_t size) {
    std::size_t n = field_length(s, size);
    if (n <= 7) return g_texts->get(s, n);
    return PyUnicode_DecodeLatin1(s, static_cast<Py_ssize_t>(n), nullptr);
}

PyObject* meaning_of(int result) {
    if (result >= 0 && result < 128) {
        if (!g_meanings[result]) {
            g_meanings[result] = PyUnicode_DecodeLatin1(kestrava_result_meaning(result),
                                                        static_cast<Py_ssize_t>(std::strlen(kestrava_result_meaning(result))), nullptr);
            if (!g_meanings[result]) return nullptr;
        }
        return Py_NewRef(g_meanings[result]);
    }
    const char* m = kestrava_result_meaning(result);
    return PyUnicode_DecodeLatin1(m, static_cast<Py_ssize_t>(std::strlen(m)), nullptr);
}

// The value of one field of a result, as a new reference.
PyObject* field_value(const kestrava_result& r, int field) {
    const std::size_t code_len = field_length(r.cmg_code, sizeof r.cmg_code);
    const bool grouped = r.result == 0 && code_len > 0;
    switch (field) {
        case F_RESULT: return PyLong_FromLong(r.result);
        case F_CMG_CODE: return short_text(r.cmg_code, sizeof r.cmg_code);
        case F_TIER: return grouped ? g_texts->get(r.cmg_code, 1) : Py_NewRef(g_empty);
        case F_CMG_NUMBER: return grouped ? g_texts->get(r.cmg_code + 1, code_len - 1) : Py_NewRef(g_empty);
        case F_MOTOR_SCORE: return short_text(r.motor_score, sizeof r.motor_score);
        case F_COG_SCORE: return PyLong_FromLong(r.cog_score);
        case F_AGE: return PyLong_FromLong(r.age);
        case F_RULE_VERSION: return short_text(r.rule_version, sizeof r.rule_version);
        case F_GROUPER_RELEASE: return short_text(r.grouper_release, sizeof r.grouper_release);
        case F_RIC: return short_text(r.ric, sizeof r.ric);
        case F_TIER_MAY_BE_D:
        case F_NO_RULE_VERSION:
        case F_NO_CMG_ROW: return PyBool_FromLong((r.flags & flag_of(field)) != 0);
        case F_MESSAGE: {
            std::size_t n = field_length(r.message, sizeof r.message);
            return n == 0 ? Py_NewRef(g_empty) : PyUnicode_DecodeLatin1(r.message, static_cast<Py_ssize_t>(n), nullptr);
        }
        case F_MEANING: return meaning_of(r.result);
        case F_RETURN_CODE: return PyLong_FromLong(r.return_code);
    }
    Py_UNREACHABLE();
}

bool check_bound() {
    if (g_result_type) return true;
    PyErr_SetString(PyExc_RuntimeError, "kestrava._kestrava is used before kestrava bound its Result class");
    return false;
}

// ---------------------------------------------------------------------------
// ResultFields: the storage of kestrava.Result, one read-only member per
// field.  kestrava.Result derives from it, adds no storage of its own, and
// gets equality, hashing and repr from the dataclass decorator.

struct ResultObject {
    PyObject_HEAD
    PyObject* fields[F_COUNT];
};

PyMemberDef g_result_members[F_COUNT + 1] = {};

bool result_complete(const ResultObject* self) {
    for (PyObject* v : self->fields)
        if (!v) return false;
    return true;
}

// ResultFields(result, cmg_code, ...): every field, by position or name.
// With no argument at all, an empty instance that __setstate__ fills: how
// the pickles of earlier releases, whose Result was a slotted dataclass,
// are loaded.
PyObject* result_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    const bool empty = PyTuple_GET_SIZE(args) == 0 && (!kwargs || PyDict_GET_SIZE(kwargs) == 0);
    PyObject* values[F_COUNT] = {};
    if (!empty) {
        static_assert(F_COUNT == 16 && kEarlierFields == 14, "one O and one pointer per field");
        if (!PyArg_ParseTupleAndKeywords(args, kwargs, "OOOOOOOOOOOOOO|OO:Result", const_cast<char**>(kFieldNames),
                                         &values[0], &values[1], &values[2], &values[3], &values[4], &values[5],
                                         &values[6], &values[7], &values[8], &values[9], &values[10], &values[11],
                                         &values[12], &values[13], &values[14], &values[15]))
            return nullptr;
        for (int f = kEarlierFields; f < F_COUNT; ++f)
            if (!values[f]) values[f] = Py_False;
    }
    PyObject* obj = type->tp_alloc(type, 0);
    if (!obj) return nullptr;
    ResultObject* self = reinterpret_cast<ResultObject*>(obj);
    if (!empty)
        for (int f = 0; f < F_COUNT; ++f) self->fields[f] = Py_NewRef(values[f]);
    return obj;
}

// Result() with no fields is refused; only unpickling makes an empty one.
int result_init(PyObject* obj, PyObject*, PyObject*) {
    if (result_complete(reinterpret_cast<ResultObject*>(obj))) return 0;
    PyErr_Format(PyExc_TypeError, "Result() takes its %d fields", static_cast<int>(F_COUNT));
    return -1;
}

int result_traverse(PyObject* obj, visitproc visit, void* arg) {
    for (PyObject* v : reinterpret_cast<ResultObject*>(obj)->fields) Py_VISIT(v);
    return 0;
}

void result_dealloc(PyObject* obj) {
    PyObject_GC_UnTrack(obj);
    for (PyObject*& v : reinterpret_cast<ResultObject*>(obj)->fields) Py_CLEAR(v);
    Py_TYPE(obj)->tp_free(obj);
}

// Pickled as a call with every field.
PyObject* result_reduce(PyObject* obj, PyObject*) {
    ResultObject* self = reinterpret_cast<ResultObject*>(obj);
    if (!result_complete(self)) {
        PyErr_SetString(PyExc_TypeError, "an empty Result cannot be pickled");
        return nullptr;
    }
    PyObject* values = PyTuple_New(F_COUNT);
    if (!values) return nullptr;
    for (int f = 0; f < F_COUNT; ++f) PyTuple_SET_ITEM(values, f, Py_NewRef(self->fields[f]));
    return Py_BuildValue("(ON)", reinterpret_cast<PyObject*>(Py_TYPE(obj)), values);
}

// The state that the earlier releases' pickles carry: the list of fields.
// Only an empty instance takes it, so that no result can be changed.
PyObject* result_setstate(PyObject* obj, PyObject* state) {
    ResultObject* self = reinterpret_cast<ResultObject*>(obj);
    for (PyObject* v : self->fields)
        if (v) {
            PyErr_SetString(PyExc_TypeError, "a Result cannot be changed");
            return nullptr;
        }
    PyObject* seq = PySequence_Fast(state, "the state of a Result must be a list of its fields");
    if (!seq) return nullptr;
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq);
    if (n != F_COUNT && n != kEarlierFields) {
        PyErr_Format(PyExc_TypeError, "the state of a Result must hold %d fields, not %zd",
                     static_cast<int>(F_COUNT), n);
        Py_DECREF(seq);
        return nullptr;
    }
    for (int f = 0; f < F_COUNT; ++f)
        self->fields[f] = Py_NewRef(f < n ? PySequence_Fast_GET_ITEM(seq, f) : Py_False);
    Py_DECREF(seq);
    Py_RETURN_NONE;
}

PyMethodDef g_result_methods[] = {
    {"__reduce__", result_reduce, METH_NOARGS, nullptr},
    {"__setstate__", result_setstate, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr}};

PyTypeObject g_result_fields_type = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);  // static: never freed
    t.tp_name = "kestrava._kestrava.ResultFields";
    t.tp_doc = "The fields of kestrava.Result, read-only.";
    t.tp_basicsize = sizeof(ResultObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC;
    t.tp_alloc = PyType_GenericAlloc;
    t.tp_free = PyObject_GC_Del;
    t.tp_new = result_new;
    t.tp_init = result_init;
    t.tp_dealloc = result_dealloc;
    t.tp_traverse = result_traverse;
    t.tp_members = g_result_members;
    t.tp_methods = g_result_methods;
    return t;
}();

// A kestrava.Result of r.  Its fields are strs, ints and bools only, which
// can hold no reference back: the collector need not track it, as CPython
// leaves such tuples alone.
PyObject* make_result(const kestrava_result& r) {
    PyObject* obj = g_result_type->tp_alloc(g_result_type, 0);
    if (!obj) return nullptr;
    PyObject_GC_UnTrack(obj);
    ResultObject* self = reinterpret_cast<ResultObject*>(obj);
    for (int f = 0; f < F_COUNT; ++f) {
        self->fields[f] = field_value(r, f);
        if (!self->fields[f]) {
            Py_DECREF(obj);
            return nullptr;
        }
    }
    return obj;
}

// ---------------------------------------------------------------------------
// Grouper: a tier set opened from tier-list packs.  The module's functions
// and the Grouper's methods are the same C functions: called on the module
// they group with the built-in lists, on a Grouper with its set.

struct GrouperObject {
    PyObject_HEAD
    kestrava_tier_set* set;  // immutable once opened; shared by every thread
};

PyTypeObject* g_grouper_type = nullptr;  // _kestrava.Grouper, once ready
PyObject* g_tier_list_error = nullptr;   // kestrava.TierListError

const kestrava_tier_set* tier_set_of(PyObject* module_or_grouper) {
    if (g_grouper_type && module_or_grouper && PyObject_TypeCheck(module_or_grouper, g_grouper_type))
        return reinterpret_cast<GrouperObject*>(module_or_grouper)->set;
    return nullptr;
}

// ---------------------------------------------------------------------------
// Inputs

struct View {
    const char* data = nullptr;
    std::size_t size = 0;
};

// Attaches the position of a bad item to the exception being raised, so that
// callers (kestrava.pandas) can name the row.
void tag_error_index(Py_ssize_t index) {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    if (value) {
        PyObject* i = PyLong_FromSsize_t(index);
        if (i) {
            PyObject_SetAttrString(value, "index", i);
            Py_DECREF(i);
        }
        PyErr_Clear();
    }
    PyErr_Restore(type, value, tb);
}

// A record: a bytes object, or a str whose characters are all below 256,
// taken as their byte values.  index >= 0 names the item in error messages.
bool record_view(PyObject* obj, View& v, Py_ssize_t index) {
    char where[48] = "record";
    if (index >= 0) std::snprintf(where, sizeof where, "records[%zd]", index);
    if (PyBytes_Check(obj)) {
        v.data = PyBytes_AS_STRING(obj);
        v.size = static_cast<std::size_t>(PyBytes_GET_SIZE(obj));
        return true;
    }
    if (PyUnicode_Check(obj)) {
#if PY_VERSION_HEX < 0x030C0000
        if (PyUnicode_READY(obj) < 0) return false;
#endif
        const int kind = PyUnicode_KIND(obj);
        const Py_ssize_t n = PyUnicode_GET_LENGTH(obj);
        if (kind == PyUnicode_1BYTE_KIND) {
            v.data = static_cast<const char*>(PyUnicode_DATA(obj));
            v.size = static_cast<std::size_t>(n);
            return true;
        }
        const void* data = PyUnicode_DATA(obj);
        for (Py_ssize_t i = 0; i < n; ++i) {
            Py_UCS4 c = PyUnicode_READ(kind, data, i);
            if (c > 0xFF) {
                char message[160];
                std::snprintf(message, sizeof message,
                              "%s: character U+%04X at index %zd is not below 256 (a str record holds byte values)",
                              where, static_cast<unsigned>(c), i);
                PyErr_SetString(PyExc_ValueError, message);
                if (index >= 0) tag_error_index(index);
                return false;
            }
        }
        PyErr_Format(PyExc_SystemError, "%s: str of wide kind without a wide character", where);
        return false;
    }
    PyErr_Format(PyExc_TypeError, "%s must be bytes or str, not %.200s", where, Py_TYPE(obj)->tp_name);
    if (index >= 0) tag_error_index(index);
    return false;
}

// An XML document: bytes as they are, a str in UTF-8.  *keep holds what the
// view points into.
bool document_view(PyObject* obj, View& v, PyObject** keep) {
    *keep = nullptr;
    if (PyBytes_Check(obj)) {
        v.data = PyBytes_AS_STRING(obj);
        v.size = static_cast<std::size_t>(PyBytes_GET_SIZE(obj));
        *keep = Py_NewRef(obj);
        return true;
    }
    if (PyUnicode_Check(obj)) {
        Py_ssize_t n = 0;
        const char* s = PyUnicode_AsUTF8AndSize(obj, &n);  // raises UnicodeEncodeError (a ValueError)
        if (!s) return false;
        v.data = s;
        v.size = static_cast<std::size_t>(n);
        *keep = Py_NewRef(obj);
        return true;
    }
    PyErr_Format(PyExc_TypeError, "document must be bytes or str, not %.200s", Py_TYPE(obj)->tp_name);
    return false;
}

// threads: None (one per core this process may use) or 1..1024.
bool parse_threads(PyObject* obj, int& threads) {
    if (obj == nullptr || obj == Py_None) {
        cpu_set_t set;
        int n = 0;
        if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
        if (n <= 0) n = static_cast<int>(std::thread::hardware_concurrency());
        threads = std::clamp(n, 1, kMaxThreads);
        return true;
    }
    if (!PyLong_Check(obj) || PyBool_Check(obj)) {
        PyErr_Format(PyExc_TypeError, "threads must be an int or None, not %.200s", Py_TYPE(obj)->tp_name);
        return false;
    }
    int overflow = 0;
    long n = PyLong_AsLongAndOverflow(obj, &overflow);
    if (n == -1 && PyErr_Occurred()) return false;
    if (overflow || n < 1 || n > kMaxThreads) {
        PyErr_Format(PyExc_ValueError, "threads must be from 1 to %d", kMaxThreads);
        return false;
    }
    threads = static_cast<int>(n);
    return true;
}

// ---------------------------------------------------------------------------
// Worker threads for group_many: each batch is split into one contiguous
// part per thread; every record goes into its own result slot, so the
// results do not depend on the number of threads.

// What the pool's threads run: one part of a batch each.
struct Job {
    virtual ~Job() = default;
    virtual void group_part(int part, int parts) = 0;
};

struct Batch : Job {
    const kestrava_tier_set* set = nullptr;  // null: the built-in lists
    std::vector<View> records;
    std::vector<kestrava_result> results;
    std::vector<PyObject*> owned;  // the record objects, kept alive while grouped

    void group_part(int part, int parts) override {
        const std::size_t n = records.size();
        const std::size_t lo = n * part / parts, hi = n * (part + 1) / parts;
        for (std::size_t i = lo; i < hi; ++i) kestrava_group_with(set, records[i].data, records[i].size, &results[i]);
    }
    void release() {  // GIL held
        for (PyObject* o : owned) Py_DECREF(o);
        owned.clear();
        records.clear();
    }
};

class Pool {
public:
    explicit Pool(int threads) {
        try {
            for (int i = 0; i < threads; ++i) threads_.emplace_back([this, i] { work(i); });
        } catch (const std::system_error&) {
            // Fewer threads than asked for: the ones started share the work.
        }
    }
    ~Pool() {
        {
            std::lock_guard<std::mutex> lock(m_);
            stop_ = true;
        }
        start_.notify_all();
        for (std::thread& t : threads_) t.join();
    }
    int size() const { return static_cast<int>(threads_.size()); }

    void start(Job* batch) {
        {
            std::lock_guard<std::mutex> lock(m_);
            batch_ = batch;
            parts_ = pending_ = size();
            ++generation_;
        }
        start_.notify_all();
    }
    void wait() {
        std::unique_lock<std::mutex> lock(m_);
        done_.wait(lock, [this] { return pending_ == 0; });
    }

private:
    void work(int part) {
        unsigned seen = 0;
        for (;;) {
            Job* batch;
            int parts;
            {
                std::unique_lock<std::mutex> lock(m_);
                start_.wait(lock, [&] { return stop_ || generation_ != seen; });
                if (stop_) return;
                seen = generation_;
                batch = batch_;
                parts = parts_;
            }
            batch->group_part(part, parts);
            {
                std::lock_guard<std::mutex> lock(m_);
                if (--pending_ == 0) done_.notify_all();
            }
        }
    }

    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable start_, done_;
    Job* batch_ = nullptr;
    unsigned generation_ = 0;
    int parts_ = 0, pending_ = 0;
    bool stop_ = false;
};

// Where results go: a list of Result objects, or one column per field.
class ResultSink {
public:
    virtual ~ResultSink() = default;
    virtual bool add(const kestrava_result& r) = 0;  // GIL held
};

class ListSink : public ResultSink {
public:
    PyObject* list = PyList_New(0);
    ~ListSink() override { Py_XDECREF(list); }
    bool add(const kestrava_result& r) override {
        PyObject* obj = make_result(r);
        if (!obj) return false;
        int rc = PyList_Append(list, obj);
        Py_DECREF(obj);
        return rc == 0;
    }
};

class ColumnSink : public ResultSink {
public:
    ColumnSink() {
        for (int f = 0; f < F_COUNT; ++f)
            if (kFieldKinds[f] == K_TEXT) texts_[f] = PyList_New(0);
    }
    ~ColumnSink() override {
        for (PyObject* t : texts_) Py_XDECREF(t);
    }
    bool ok() const {
        for (int f = 0; f < F_COUNT; ++f)
            if (kFieldKinds[f] == K_TEXT && !texts_[f]) return false;
        return true;
    }
    bool add(const kestrava_result& r) override {
        try {
            for (int f = 0; f < F_COUNT; ++f) {
                if (kFieldKinds[f] == K_INT) {
                    const int v = f == F_RESULT ? r.result : f == F_COG_SCORE ? r.cog_score : f == F_AGE ? r.age : r.return_code;
                    const std::int32_t v32 = v;
                    const char* p = reinterpret_cast<const char*>(&v32);
                    ints_[f].append(p, sizeof v32);
                } else if (kFieldKinds[f] == K_BOOL) {
                    ints_[f].push_back((r.flags & flag_of(f)) ? 1 : 0);
                } else {
                    PyObject* v = field_value(r, f);
                    if (!v) return false;
                    int rc = PyList_Append(texts_[f], v);
                    Py_DECREF(v);
                    if (rc < 0) return false;
                }
            }
        } catch (const std::bad_alloc&) {
            PyErr_NoMemory();
            return false;
        }
        return true;
    }
    // {name: bytes of int32 / bytes of 0-1 / list of str}
    PyObject* take() {
        PyObject* out = PyDict_New();
        if (!out) return nullptr;
        for (int f = 0; f < F_COUNT; ++f) {
            PyObject* v = kFieldKinds[f] == K_TEXT
                              ? Py_NewRef(texts_[f])
                              : PyBytes_FromStringAndSize(ints_[f].data(), static_cast<Py_ssize_t>(ints_[f].size()));
            if (!v || PyDict_SetItemString(out, kFieldNames[f], v) < 0) {
                Py_XDECREF(v);
                Py_DECREF(out);
                return nullptr;
            }
            Py_DECREF(v);
        }
        return out;
    }

private:
    PyObject* texts_[F_COUNT] = {};
    std::string ints_[F_COUNT];
};

// Takes up to kBatch records from the iterator into batch (GIL held).
// Returns false on an error (raised); *more says whether the iterator may
// have more.
bool fill_batch(PyObject* it, Batch& batch, Py_ssize_t& index, bool& more) {
    batch.release();
    try {
        while (static_cast<Py_ssize_t>(batch.records.size()) < kBatch) {
            PyObject* item = PyIter_Next(it);
            if (!item) {
                more = false;
                if (PyErr_Occurred()) return false;
                break;
            }
            batch.owned.push_back(item);
            View v;
            if (!record_view(item, v, index)) return false;
            batch.records.push_back(v);
            ++index;
        }
        batch.results.resize(batch.records.size());
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        return false;
    }
    return true;
}

bool drain(Batch& batch, ResultSink& sink) {
    for (std::size_t i = 0; i < batch.records.size(); ++i)
        if (!sink.add(batch.results[i])) return false;
    return true;
}

// Groups every record of an iterable into sink.  One thread: the caller
// groups each batch itself.  More: the pool groups batch k while the caller
// (holding the GIL) turns batch k-1 into objects and fetches batch k+1.
// Between batches, a signal (Ctrl-C) runs its handler; if that raises, the
// call stops there, after the pool's threads have ended.
bool group_iterable_gc(PyObject* records, int threads, ResultSink& sink, const kestrava_tier_set* set);

// Results hold only strs, ints and bools, so they never form cycles: the
// collector, which would otherwise walk the growing list again and again,
// stays off while a batch call builds them.
bool group_iterable(PyObject* records, int threads, ResultSink& sink, const kestrava_tier_set* set) {
    const int was_enabled = PyGC_Disable();
    const bool ok = group_iterable_gc(records, threads, sink, set);
    if (was_enabled) PyGC_Enable();
    return ok;
}

bool group_iterable_gc(PyObject* records, int threads, ResultSink& sink, const kestrava_tier_set* set) {
    PyObject* it = PyObject_GetIter(records);
    if (!it) {
        if (PyErr_ExceptionMatches(PyExc_TypeError)) {
            PyErr_Format(PyExc_TypeError, "records must be an iterable of bytes or str, not %.200s",
                         Py_TYPE(records)->tp_name);
        }
        return false;
    }
    bool ok = true;
    Py_ssize_t index = 0;
    try {
        Batch batches[2];
        batches[0].set = batches[1].set = set;
        bool more = true;
        if (threads <= 1) {
            while (ok && more) {
                ok = fill_batch(it, batches[0], index, more);
                if (!ok) break;
                Batch& b = batches[0];
                if (b.records.size() >= 256) {
                    Py_BEGIN_ALLOW_THREADS
                    b.group_part(0, 1);
                    Py_END_ALLOW_THREADS
                } else {
                    b.group_part(0, 1);
                }
                ok = drain(b, sink) && PyErr_CheckSignals() == 0;
            }
        } else {
            Pool* pool = nullptr;
            Py_BEGIN_ALLOW_THREADS
            pool = new (std::nothrow) Pool(threads);
            Py_END_ALLOW_THREADS
            if (!pool) {
                PyErr_NoMemory();
                ok = false;
            } else {
                int k = 0;
                bool running = false;  // the pool is grouping batches[k ^ 1]
                ok = fill_batch(it, batches[k], index, more);
                while (ok) {
                    Batch& cur = batches[k];
                    Batch& prev = batches[k ^ 1];
                    if (running) {
                        Py_BEGIN_ALLOW_THREADS
                        pool->wait();
                        Py_END_ALLOW_THREADS
                        running = false;
                    }
                    // Now prev is grouped; cur is filled but not grouped.
                    if (!cur.records.empty()) {
                        if (pool->size() > 0) {
                            pool->start(&cur);
                            running = true;
                        } else {
                            cur.group_part(0, 1);
                        }
                    }
                    ok = drain(prev, sink) && PyErr_CheckSignals() == 0;
                    prev.release();
                    if (!ok || (!more && cur.records.empty())) break;
                    if (more) {
                        ok = fill_batch(it, prev, index, more);
                    }
                    k ^= 1;
                }
                if (running) {
                    Py_BEGIN_ALLOW_THREADS
                    pool->wait();
                    Py_END_ALLOW_THREADS
                }
                Py_BEGIN_ALLOW_THREADS
                delete pool;
                Py_END_ALLOW_THREADS
            }
        }
        batches[0].release();
        batches[1].release();
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
        ok = false;
    }
    Py_DECREF(it);
    return ok;
}

// ---------------------------------------------------------------------------
// group_file: a records file read, split and grouped by the library's own
// reader (kestrava_detect_content, kestrava_read_records), so that a file
// gives here the records, line numbers, notes and refusals it gives the
// tool.  The file is read in large blocks into two buffers: while the pool
// groups the records of one, the caller's thread reads the next into the
// other and hands out the results of the one before.

constexpr std::size_t kFileBlock = std::size_t{4} << 20;  // bytes read per batch
constexpr std::size_t kFileBatch = 8192;                  // records per batch at most

PyObject* g_input_warning = nullptr;  // kestrava.InputWarning

// One buffer of the file's bytes, the records split out of it and their
// results.  The records are views into the bytes.
struct FileBatch : Job {
    const kestrava_tier_set* set = nullptr;  // null: the built-in lists
    std::unique_ptr<char[]> bytes{new char[kFileBlock]};
    std::size_t begin = 0, end = 0;  // bytes[begin..end) not yet consumed by the reader
    std::vector<kestrava_record_view> views = std::vector<kestrava_record_view>(kFileBatch);
    std::vector<kestrava_result> results = std::vector<kestrava_result>(kFileBatch);
    std::size_t count = 0;

    void group_part(int part, int parts) override {
        const std::size_t lo = count * part / parts, hi = count * (part + 1) / parts;
        for (std::size_t i = lo; i < hi; ++i) kestrava_group_with(set, views[i].data, views[i].length, &results[i]);
    }
};

struct FileGroupsObject;

// The reading side of group_file, without the GIL.
class RecordFile {
public:
    explicit RecordFile(int fd) : fd_(fd) { kestrava_reader_init(&reader_); }
    ~RecordFile() { close(); }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // What the file holds, told from its first block, read into batch a.
    int detect(FileBatch& a) {
        read_more(a);
        const int content = kestrava_detect_content(a.bytes.get(), a.end, 1);
        return content;
    }

    // The whole document, as the tool reads it: at most one byte more than
    // the library takes, so that a larger one is refused in its words.
    void read_document(FileBatch& a, std::string& doc) {
        doc.assign(a.bytes.get() + a.begin, std::min(a.end - a.begin, std::size_t{KESTRAVA_XML_MAX_BYTES} + 1));
        char chunk[1 << 16];
        while (!eof_ && doc.size() <= KESTRAVA_XML_MAX_BYTES) {
            const ssize_t n = ::read(fd_, chunk, std::min(sizeof chunk, KESTRAVA_XML_MAX_BYTES + 1 - doc.size()));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            if (n <= 0) {
                eof_ = true;
                break;
            }
            doc.append(chunk, static_cast<std::size_t>(n));
        }
        close();
    }

    // Moves the bytes `from` has not consumed to the start of `to`.
    static void carry(FileBatch& from, FileBatch& to) {
        std::memcpy(to.bytes.get(), from.bytes.get() + from.begin, from.end - from.begin);
        to.begin = 0;
        to.end = from.end - from.begin;
        from.begin = from.end = 0;
    }

    // The next records into b, whose unconsumed bytes are at its start:
    // reads until the buffer is full or the file ends, and splits.  b.count
    // is 0 only at the end of the records (or on a refusal).
    void refill(FileBatch& b) {
        b.count = 0;
        while (!finished_) {
            if (b.begin > 0) {  // no view points into b yet: room for more bytes
                std::memmove(b.bytes.get(), b.bytes.get() + b.begin, b.end - b.begin);
                b.end -= b.begin;
                b.begin = 0;
            }
            read_more(b);
            std::size_t n = 0, consumed = 0;
            const int status = kestrava_read_records(&reader_, b.bytes.get() + b.begin, b.end - b.begin, eof_,
                                                     b.views.data() + b.count, kFileBatch - b.count, &n, &consumed);
            b.count += n;
            b.begin += consumed;
            if (status != KESTRAVA_READ_OK) {
                finished_ = true;
                break;
            }
            if (eof_ && b.count < kFileBatch) finished_ = true;  // everything is consumed
            if (b.count > 0) break;
        }
        if (finished_) close();
    }

    bool finished() const { return finished_; }
    const kestrava_reader& reader() const { return reader_; }
    int error() const { return error_; }

private:
    // Reads until b is full or the file ends.
    void read_more(FileBatch& b) {
        while (!eof_ && b.end < kFileBlock) {
            const ssize_t n = ::read(fd_, b.bytes.get() + b.end, kFileBlock - b.end);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;  // what was read before is still grouped
            if (n <= 0) {
                eof_ = true;
                break;
            }
            b.end += static_cast<std::size_t>(n);
        }
    }

    int fd_;
    kestrava_reader reader_;
    bool eof_ = false;
    bool finished_ = false;  // every record is split out
    int error_ = 0;
};

struct FileGroupsObject {
    PyObject_HEAD
    PyObject* name;  // the path as given, for messages
    PyObject* grouper;  // the Grouper whose tier set groups, kept open; or null
    RecordFile* file;
    FileBatch* batches;  // two
    Pool* pool;
    int threads;
    FileBatch* grouping;  // in the pool, or to be started there
    FileBatch* serving;   // results being handed out
    std::size_t next;     // of serving
    PyObject* document;   // an XML file's one result, until handed out
    bool done;
};

void file_groups_stop(FileGroupsObject* self) {
    Pool* pool = self->pool;
    RecordFile* file = self->file;
    FileBatch* batches = self->batches;
    self->pool = nullptr;
    self->file = nullptr;
    self->batches = nullptr;
    self->grouping = self->serving = nullptr;
    self->done = true;
    Py_CLEAR(self->document);
    Py_BEGIN_ALLOW_THREADS
    delete pool;  // waits for a batch in progress, which reads the batches
    delete file;
    delete[] batches;
    Py_END_ALLOW_THREADS
}

void file_groups_dealloc(PyObject* obj) {
    FileGroupsObject* self = reinterpret_cast<FileGroupsObject*>(obj);
    file_groups_stop(self);
    Py_CLEAR(self->name);
    Py_CLEAR(self->grouper);
    Py_TYPE(obj)->tp_free(obj);
}

// The end of the records: one warning per way reading reshaped the file,
// in the library's words, then a read error if there was one.
PyObject* file_groups_finish(FileGroupsObject* self) {
    const kestrava_reader reader = self->file->reader();
    const int error = self->file->error();
    file_groups_stop(self);
    std::string notes(kestrava_reader_notes(&reader, nullptr, 0) + 1, '\0');
    notes.resize(kestrava_reader_notes(&reader, &notes[0], notes.size()));
    for (std::size_t at = 0, end; at < notes.size(); at = end + 1) {
        end = notes.find('\n', at);
        if (end == std::string::npos) end = notes.size();
        const std::string line = notes.substr(at, end - at);
        if (PyErr_WarnFormat(g_input_warning, 1, "%U: %s", self->name, line.c_str()) < 0) return nullptr;
    }
    if (error) {
        errno = error;
        return PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, self->name);
    }
    return nullptr;  // StopIteration
}

PyObject* file_groups_next(PyObject* obj) {
    FileGroupsObject* self = reinterpret_cast<FileGroupsObject*>(obj);
    if (self->document) {
        PyObject* item = Py_BuildValue("(iO)", 1, self->document);
        Py_CLEAR(self->document);
        self->done = true;
        return item;
    }
    if (self->done) return nullptr;
    while (!self->serving || self->next >= self->serving->count) {
        if (!self->grouping) return file_groups_finish(self);
        if (PyErr_CheckSignals() < 0) return nullptr;  // Ctrl-C between batches
        bool no_memory = false;
        Py_BEGIN_ALLOW_THREADS
        try {
            if (!self->pool) {
                self->pool = new Pool(self->threads);
                if (self->pool->size() > 0) self->pool->start(self->grouping);
            }
            // Read the next batch into the other buffer while this one is grouped.
            FileBatch& grouped = *self->grouping;
            FileBatch& spare = &grouped == &self->batches[0] ? self->batches[1] : self->batches[0];
            spare.count = 0;
            if (!self->file->finished()) {
                RecordFile::carry(grouped, spare);
                self->file->refill(spare);
            }
            if (self->pool->size() > 0) self->pool->wait();
            else grouped.group_part(0, 1);  // no thread could be started
            self->serving = &grouped;
            self->next = 0;
            self->grouping = spare.count > 0 ? &spare : nullptr;
            if (self->grouping && self->pool->size() > 0) self->pool->start(self->grouping);
        } catch (const std::bad_alloc&) {
            no_memory = true;
        }
        Py_END_ALLOW_THREADS
        if (no_memory) {
            file_groups_stop(self);
            return PyErr_NoMemory();
        }
    }
    const std::size_t i = self->next++;
    PyObject* line = PyLong_FromLongLong(self->serving->views[i].line);
    PyObject* result = line ? make_result(self->serving->results[i]) : nullptr;
    if (!result) {
        Py_XDECREF(line);
        return nullptr;
    }
    PyObject* item = PyTuple_New(2);
    if (!item) {
        Py_DECREF(line);
        Py_DECREF(result);
        return nullptr;
    }
    PyTuple_SET_ITEM(item, 0, line);
    PyTuple_SET_ITEM(item, 1, result);
    return item;
}

PyTypeObject g_file_groups_type = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);  // static: never freed
    t.tp_name = "kestrava._kestrava.FileGroups";
    t.tp_doc = "(line_number, Result) for each record of a file, in file order.";
    t.tp_basicsize = sizeof(FileGroupsObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_dealloc = file_groups_dealloc;
    t.tp_iter = PyObject_SelfIter;
    t.tp_iternext = file_groups_next;
    return t;
}();

// group_file(path, threads=None): the FileGroups of a records file, or of
// an XML file its one document.  The file is opened and its first block
// read here, so that a missing file or one that holds no records (UTF-16
// text) raises at the call, as the tool refuses it before grouping.
PyObject* py_group_file(PyObject* module_or_grouper, PyObject* args, PyObject* kwargs) {
    if (!check_bound()) return nullptr;
    static const char* kwlist[] = {"path", "threads", nullptr};
    PyObject* path = nullptr;
    PyObject* threads_obj = Py_None;
    int threads = 0;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:group_file", const_cast<char**>(kwlist), &path, &threads_obj) ||
        !parse_threads(threads_obj, threads))
        return nullptr;
    PyObject* encoded = nullptr;
    if (!PyUnicode_FSConverter(path, &encoded)) return nullptr;
    PyObject* fspath = PyOS_FSPath(path);
    PyObject* name = !fspath ? nullptr : PyBytes_Check(fspath) ? PyUnicode_DecodeFSDefaultAndSize(PyBytes_AS_STRING(fspath), PyBytes_GET_SIZE(fspath)) : Py_NewRef(fspath);
    Py_XDECREF(fspath);
    if (!name) {
        Py_DECREF(encoded);
        return nullptr;
    }
    int fd = -1, error = 0;
    const char* p = PyBytes_AS_STRING(encoded);
    Py_BEGIN_ALLOW_THREADS
    fd = ::open(p, O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd < 0) {
        error = errno;
    } else if (::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
        error = EISDIR;
        ::close(fd);
        fd = -1;
    } else {
        posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    }
    Py_END_ALLOW_THREADS
    Py_DECREF(encoded);
    if (fd < 0) {
        errno = error;
        PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
        Py_DECREF(name);
        return nullptr;
    }
    FileGroupsObject* self = PyObject_New(FileGroupsObject, &g_file_groups_type);
    if (!self) {
        ::close(fd);
        Py_DECREF(name);
        return nullptr;
    }
    self->name = name;
    const kestrava_tier_set* set = tier_set_of(module_or_grouper);
    self->grouper = set ? Py_NewRef(module_or_grouper) : nullptr;
    self->file = nullptr;
    self->batches = nullptr;
    self->pool = nullptr;
    self->threads = threads;
    self->grouping = self->serving = nullptr;
    self->next = 0;
    self->document = nullptr;
    self->done = false;
    PyObject* obj = reinterpret_cast<PyObject*>(self);
    bool no_memory = false, xml = false;
    std::string document;
    Py_BEGIN_ALLOW_THREADS
    try {
        self->file = new RecordFile(fd);
        fd = -1;
        self->batches = new FileBatch[2];
        self->batches[0].set = self->batches[1].set = set;
        const int content = self->file->detect(self->batches[0]);
        xml = content == KESTRAVA_CONTENT_XML || content == KESTRAVA_CONTENT_UTF16_XML ||
              content == KESTRAVA_CONTENT_UTF32_XML;
        if (xml) self->file->read_document(self->batches[0], document);
        else self->file->refill(self->batches[0]);
    } catch (const std::bad_alloc&) {
        no_memory = true;
    }
    Py_END_ALLOW_THREADS
    if (fd >= 0) ::close(fd);
    if (no_memory) {
        Py_DECREF(obj);
        return PyErr_NoMemory();
    }
    if (xml) {
        if (self->file->error()) {
            errno = self->file->error();
            PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, name);
            Py_DECREF(obj);
            return nullptr;
        }
        file_groups_stop(self);
        self->done = false;
        kestrava_result r;
        kestrava_group_xml_with(set, document.data(), document.size(), &r);
        self->document = make_result(r);
        if (!self->document) {
            Py_DECREF(obj);
            return nullptr;
        }
        return obj;
    }
    if (const char* refusal = self->file->reader().refusal) {
        PyErr_Format(PyExc_ValueError, "%U: %s", name, refusal);
        Py_DECREF(obj);
        return nullptr;
    }
    if (self->batches[0].count > 0) self->grouping = &self->batches[0];
    return obj;
}

// ---------------------------------------------------------------------------
// Module functions

// _bind(Result): the class whose instances results are.  It must derive
// from ResultFields and add no storage (no __dict__, no slots), so that a
// result holds nothing but its fields.
PyObject* py_bind(PyObject*, PyObject* cls) {
    if (!PyType_Check(cls) || !PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(cls), &g_result_fields_type)) {
        PyErr_SetString(PyExc_TypeError, "_bind needs a class derived from ResultFields");
        return nullptr;
    }
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
    if (type->tp_basicsize != g_result_fields_type.tp_basicsize || type->tp_dictoffset != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s must add no storage to ResultFields (__slots__ = ())", type->tp_name);
        return nullptr;
    }
    Py_INCREF(cls);
    Py_XSETREF(g_result_type, type);
    Py_RETURN_NONE;
}

PyObject* py_group(PyObject* module_or_grouper, PyObject* record) {
    if (!check_bound()) return nullptr;
    View v;
    if (!record_view(record, v, -1)) return nullptr;
    kestrava_result r;
    kestrava_group_with(tier_set_of(module_or_grouper), v.data, v.size, &r);
    return make_result(r);
}

PyObject* py_group_xml(PyObject* module_or_grouper, PyObject* text) {
    if (!check_bound()) return nullptr;
    View v;
    PyObject* keep;
    if (!document_view(text, v, &keep)) return nullptr;
    kestrava_result r;
    const kestrava_tier_set* set = tier_set_of(module_or_grouper);
    Py_BEGIN_ALLOW_THREADS
    kestrava_group_xml_with(set, v.data, v.size, &r);
    Py_END_ALLOW_THREADS
    Py_DECREF(keep);
    return make_result(r);
}

PyObject* py_group_xml_file(PyObject* module_or_grouper, PyObject* path) {
    if (!check_bound()) return nullptr;
    PyObject* encoded = nullptr;
    // str, bytes or os.PathLike; a NUL inside is a ValueError.
    if (!PyUnicode_FSConverter(path, &encoded)) return nullptr;
    kestrava_result r;
    const char* p = PyBytes_AS_STRING(encoded);
    const kestrava_tier_set* set = tier_set_of(module_or_grouper);
    Py_BEGIN_ALLOW_THREADS
    kestrava_group_xml_file_with(set, p, &r);
    Py_END_ALLOW_THREADS
    Py_DECREF(encoded);
    return make_result(r);
}

// Calls explain(buffer, size) with a buffer that grows to the text's length.
template <class Explain>
PyObject* explanation(Explain explain) {
    try {
        std::string text(16384, '\0');
        std::size_t n = 0;
        Py_BEGIN_ALLOW_THREADS
        n = explain(&text[0], text.size());
        Py_END_ALLOW_THREADS
        if (n >= text.size()) {
            text.assign(n + 1, '\0');
            Py_BEGIN_ALLOW_THREADS
            n = std::min(explain(&text[0], text.size()), text.size() - 1);
            Py_END_ALLOW_THREADS
        }
        return PyUnicode_DecodeLatin1(text.data(), static_cast<Py_ssize_t>(n), nullptr);
    } catch (const std::bad_alloc&) {
        return PyErr_NoMemory();
    }
}

PyObject* py_explain(PyObject* module_or_grouper, PyObject* record) {
    const kestrava_tier_set* set = tier_set_of(module_or_grouper);
    View v;
    if (!record_view(record, v, -1)) return nullptr;
    Py_INCREF(record);  // the view points into it while the GIL is released
    PyObject* out = explanation([&](char* b, std::size_t n) { return kestrava_explain_with(set, v.data, v.size, b, n); });
    Py_DECREF(record);
    return out;
}

PyObject* py_explain_xml(PyObject* module_or_grouper, PyObject* text) {
    const kestrava_tier_set* set = tier_set_of(module_or_grouper);
    View v;
    PyObject* keep;
    if (!document_view(text, v, &keep)) return nullptr;
    PyObject* out = explanation([&](char* b, std::size_t n) { return kestrava_explain_xml_with(set, v.data, v.size, b, n); });
    Py_DECREF(keep);
    return out;
}

bool parse_many_args(PyObject* args, PyObject* kwargs, PyObject*& records, int& threads) {
    static const char* kwlist[] = {"records", "threads", nullptr};
    PyObject* threads_obj = Py_None;
    records = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "O|O:group_many", const_cast<char**>(kwlist), &records,
                                     &threads_obj))
        return false;
    if (PyBytes_Check(records) || PyUnicode_Check(records)) {
        // One record is an iterable of its bytes: almost surely a mistake.
        PyErr_Format(PyExc_TypeError, "records must be an iterable of records, not one %.200s record",
                     Py_TYPE(records)->tp_name);
        return false;
    }
    return parse_threads(threads_obj, threads);
}

PyObject* py_group_many(PyObject* module_or_grouper, PyObject* args, PyObject* kwargs) {
    if (!check_bound()) return nullptr;
    PyObject* records;
    int threads;
    if (!parse_many_args(args, kwargs, records, threads)) return nullptr;
    ListSink sink;
    if (!sink.list) return nullptr;
    if (!group_iterable(records, threads, sink, tier_set_of(module_or_grouper))) return nullptr;
    return Py_NewRef(sink.list);
}

PyObject* py_group_columns(PyObject* module_or_grouper, PyObject* args, PyObject* kwargs) {
    PyObject* records;
    int threads;
    if (!parse_many_args(args, kwargs, records, threads)) return nullptr;
    ColumnSink sink;
    if (!sink.ok()) return nullptr;
    if (!group_iterable(records, threads, sink, tier_set_of(module_or_grouper))) return nullptr;
    return sink.take();
}

PyObject* py_tier_lists(PyObject* module_or_grouper, PyObject*) {
    const kestrava_tier_set* set = tier_set_of(module_or_grouper);
    int n = kestrava_tier_set_lists(set, nullptr, 0);
    if (n < 0) n = 0;
    std::vector<kestrava_tier_list_info> lists(static_cast<std::size_t>(n));
    n = std::min(n, kestrava_tier_set_lists(set, lists.data(), n));
    PyObject* out = PyList_New(0);
    if (!out) return nullptr;
    for (int i = 0; i < n; ++i) {
        const kestrava_tier_list_info& t = lists[static_cast<std::size_t>(i)];
        PyObject* row = Py_BuildValue(
            "(s#s#iiNs#s#s#s)", t.rule_version, static_cast<Py_ssize_t>(field_length(t.rule_version, sizeof t.rule_version)),
            t.list_name, static_cast<Py_ssize_t>(field_length(t.list_name, sizeof t.list_name)), t.rows_bundled,
            t.rows_expected, PyBool_FromLong(t.complete), t.source,
            static_cast<Py_ssize_t>(field_length(t.source, sizeof t.source)), t.sha256,
            static_cast<Py_ssize_t>(field_length(t.sha256, sizeof t.sha256)), t.imported_on,
            static_cast<Py_ssize_t>(field_length(t.imported_on, sizeof t.imported_on)),
            t.origin == KESTRAVA_LIST_PACK ? "pack" : t.origin == KESTRAVA_LIST_IMPORTED ? "imported" : "built-in");
        if (!row || PyList_Append(out, row) < 0) {
            Py_XDECREF(row);
            Py_DECREF(out);
            return nullptr;
        }
        Py_DECREF(row);
    }
    return out;
}

// Grouper(tier_lists=None): tier_lists is a path (str, bytes, os.PathLike)
// or an iterable of them, one pack per code family; None or none: the
// built-in lists.
PyObject* grouper_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    static const char* kwlist[] = {"tier_lists", nullptr};
    PyObject* given = Py_None;
    if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:Grouper", const_cast<char**>(kwlist), &given)) return nullptr;
    std::vector<PyObject*> encoded;  // bytes, owned
    const auto release = [&encoded] {
        for (PyObject* e : encoded) Py_DECREF(e);
    };
    const bool one = PyUnicode_Check(given) || PyBytes_Check(given) || PyObject_HasAttrString(given, "__fspath__");
    if (given != Py_None) {
        PyObject* items = one ? PyTuple_Pack(1, given) : PySequence_Tuple(given);
        if (!items) {
            if (PyErr_ExceptionMatches(PyExc_TypeError))
                PyErr_Format(PyExc_TypeError, "tier_lists must be a path or an iterable of paths, not %.200s",
                             Py_TYPE(given)->tp_name);
            return nullptr;
        }
        for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(items); ++i) {
            PyObject* e = nullptr;
            if (!PyUnicode_FSConverter(PyTuple_GET_ITEM(items, i), &e)) {
                Py_DECREF(items);
                release();
                return nullptr;
            }
            encoded.push_back(e);
        }
        Py_DECREF(items);
    }
    std::vector<const char*> paths;
    for (PyObject* e : encoded) paths.push_back(PyBytes_AS_STRING(e));
    kestrava_tier_set* set = nullptr;
    kestrava_pack_error error;
    std::memset(&error, 0, sizeof error);
    int status = 0;
    Py_BEGIN_ALLOW_THREADS
    status = kestrava_tier_set_open(paths.data(), static_cast<int>(paths.size()), &set, &error);
    Py_END_ALLOW_THREADS
    release();
    if (status != 0) {
        // TierListError(text) with the parts as attributes: file, line, rule.
        const std::size_t file_len = field_length(error.file, sizeof error.file);
        const std::size_t rule_len = field_length(error.message, sizeof error.message);
        PyObject* file = PyUnicode_DecodeFSDefaultAndSize(error.file, static_cast<Py_ssize_t>(file_len));
        PyObject* rule = PyUnicode_DecodeUTF8(error.message, static_cast<Py_ssize_t>(rule_len), "replace");
        PyObject* text = !file || !rule ? nullptr
                         : error.line > 0 ? PyUnicode_FromFormat("%U, line %d: %U", file, error.line, rule)
                         : file_len > 0 ? PyUnicode_FromFormat("%U: %U", file, rule)
                                        : Py_NewRef(rule);
        PyObject* exc = text ? PyObject_CallOneArg(g_tier_list_error, text) : nullptr;
        PyObject* line = exc ? PyLong_FromLong(error.line) : nullptr;
        if (line && PyObject_SetAttrString(exc, "file", file) == 0 && PyObject_SetAttrString(exc, "line", line) == 0 &&
            PyObject_SetAttrString(exc, "rule", rule) == 0)
            PyErr_SetObject(g_tier_list_error, exc);
        Py_XDECREF(line);
        Py_XDECREF(exc);
        Py_XDECREF(text);
        Py_XDECREF(rule);
        Py_XDECREF(file);
        return nullptr;
    }
    PyObject* obj = type->tp_alloc(type, 0);
    if (!obj) {
        kestrava_tier_set_close(set);
        return nullptr;
    }
    reinterpret_cast<GrouperObject*>(obj)->set = set;
    return obj;
}

void grouper_dealloc(PyObject* obj) {
    GrouperObject* self = reinterpret_cast<GrouperObject*>(obj);
    kestrava_tier_set_close(self->set);  // nothing uses it: every user holds a reference
    self->set = nullptr;
    Py_TYPE(obj)->tp_free(obj);
}

PyObject* py_version(PyObject*, PyObject*) { return PyUnicode_FromString(kestrava_version()); }

PyObject* py_meaning(PyObject*, PyObject* code) {
    if (!PyLong_Check(code) || PyBool_Check(code)) {
        PyErr_Format(PyExc_TypeError, "result code must be an int, not %.200s", Py_TYPE(code)->tp_name);
        return nullptr;
    }
    int overflow = 0;
    long v = PyLong_AsLongAndOverflow(code, &overflow);
    if (v == -1 && PyErr_Occurred()) return nullptr;
    // Out of int's range is no result code either.
    if (overflow || v < INT32_MIN || v > INT32_MAX) v = INT32_MIN;
    return meaning_of(static_cast<int>(v));
}

// The grouping calls, the same functions in the module and on a Grouper (which
// passes its own tier-list set as `self`).
#define KESTRAVA_GROUPING_METHODS \
    {"group", py_group, METH_O, "group(record) -> Result"}, \
    {"group_xml", py_group_xml, METH_O, "group_xml(text) -> Result"}, \
    {"group_xml_file", py_group_xml_file, METH_O, "group_xml_file(path) -> Result"}, \
    {"explain", py_explain, METH_O, "explain(record) -> str"}, \
    {"explain_xml", py_explain_xml, METH_O, "explain_xml(text) -> str"}, \
    {"group_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_group_many)), \
     METH_VARARGS | METH_KEYWORDS, "group_many(records, threads=None) -> list[Result]"}, \
    {"group_columns", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_group_columns)), \
     METH_VARARGS | METH_KEYWORDS, "group_columns(records, threads=None) -> dict of columns"}, \
    {"group_file", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_group_file)), \
     METH_VARARGS | METH_KEYWORDS, "group_file(path, threads=None) -> iterator of (line_number, Result)"}

PyMethodDef kMethods[] = {
    {"_bind", py_bind, METH_O, "_bind(Result): the class whose instances results are."},
    KESTRAVA_GROUPING_METHODS,
    {"tier_lists", py_tier_lists, METH_NOARGS, "tier_lists() -> list of tuples"},
    {"version", py_version, METH_NOARGS, "version() -> str: kestrava_version() of the linked library"},
    {"result_meaning", py_meaning, METH_O, "result_meaning(code) -> str"},
    {nullptr, nullptr, 0, nullptr}};

// The Grouper's methods: the module's grouping functions, on its set.
PyMethodDef kGrouperMethods[] = {
    KESTRAVA_GROUPING_METHODS,
    {"_tier_lists", py_tier_lists, METH_NOARGS, "_tier_lists() -> list of tuples"},
    {nullptr, nullptr, 0, nullptr}};

PyTypeObject g_grouper_base_type = [] {
    PyTypeObject t{};
    Py_SET_REFCNT(reinterpret_cast<PyObject*>(&t), 1);  // static: never freed
    t.tp_name = "kestrava._kestrava.Grouper";
    t.tp_doc = "Grouper(tier_lists=None): the grouping calls with the tier lists of the packs named.";
    t.tp_basicsize = sizeof(GrouperObject);
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE;
    t.tp_new = grouper_new;
    t.tp_dealloc = grouper_dealloc;
    t.tp_methods = kGrouperMethods;
    return t;
}();

PyModuleDef kModule = {PyModuleDef_HEAD_INIT, "_kestrava", "Calls of the Kestrava library.", -1, kMethods,
                       nullptr, nullptr, nullptr, nullptr};

}  // namespace

PyMODINIT_FUNC PyInit__kestrava(void) {
    if (!g_empty) {
        g_empty = PyUnicode_FromStringAndSize("", 0);
        if (!g_empty) return nullptr;
    }
    if (!g_texts) {
        g_texts = new (std::nothrow) TextCache();
        if (!g_texts) return PyErr_NoMemory();
    }
    for (int f = 0; f < F_COUNT; ++f)
        g_result_members[f] = {kFieldNames[f], T_OBJECT_EX,
                               static_cast<Py_ssize_t>(offsetof(ResultObject, fields) + f * sizeof(PyObject*)), READONLY,
                               nullptr};
    if (PyType_Ready(&g_result_fields_type) < 0 || PyType_Ready(&g_file_groups_type) < 0 ||
        PyType_Ready(&g_grouper_base_type) < 0)
        return nullptr;
    g_grouper_type = &g_grouper_base_type;
    if (!g_tier_list_error) {
        g_tier_list_error = PyErr_NewExceptionWithDoc(
            "kestrava.TierListError",
            "A tier-list pack could not be opened: its attributes file, line (0 when no one line is at fault) "
            "and rule say which and why.",
            PyExc_ValueError, nullptr);
        if (!g_tier_list_error) return nullptr;
    }
    if (!g_input_warning) {
        g_input_warning = PyErr_NewExceptionWithDoc(
            "kestrava.InputWarning",
            "A file was read as the kestrava tool reads it, but not as it was written: blank lines, lines longer "
            "than a record, lines that end in CR alone.",
            PyExc_UserWarning, nullptr);
        if (!g_input_warning) return nullptr;
    }
    PyObject* m = PyModule_Create(&kModule);
    if (!m) return nullptr;
    if (PyModule_AddObjectRef(m, "ResultFields", reinterpret_cast<PyObject*>(&g_result_fields_type)) < 0 ||
        PyModule_AddObjectRef(m, "InputWarning", g_input_warning) < 0 ||
        PyModule_AddObjectRef(m, "TierListError", g_tier_list_error) < 0 ||
        PyModule_AddObjectRef(m, "Grouper", reinterpret_cast<PyObject*>(&g_grouper_base_type)) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    if (PyModule_AddStringConstant(m, "VERSION", KESTRAVA_VERSION) < 0 ||
        PyModule_AddIntConstant(m, "MAX_THREADS", kMaxThreads) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    PyObject* names = PyTuple_New(F_COUNT);
    if (!names) {
        Py_DECREF(m);
        return nullptr;
    }
    for (int f = 0; f < F_COUNT; ++f) PyTuple_SET_ITEM(names, f, PyUnicode_FromString(kFieldNames[f]));
    if (PyModule_AddObject(m, "FIELDS", names) < 0) {
        Py_DECREF(names);
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}
