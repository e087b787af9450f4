// _kestrava: the Python extension of the kestrava package, over the
// library's kestrava_* calls (plain Python C API, no other dependency).
//
// Records and documents are read straight out of the caller's bytes or str
// objects: a bytes object's buffer, or a str's one-byte (Latin-1) storage,
// so nothing is copied.  Results become instances of the package's frozen,
// slotted dataclasses (kestrava.Result), filled through their slot
// descriptors rather than through __init__, which would cost more than the
// grouping itself.  group_many groups in C++ worker threads with the GIL
// released while the calling thread turns the previous batch into objects.
#define PY_SSIZE_T_CLEAN
#include <Python.h>
#include <structmember.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <sched.h>

#include "kestrava.h"

namespace {

// ---------------------------------------------------------------------------
// Result fields, in the order of kestrava.Result's slots.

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
    F_COUNT
};

const char* const kFieldNames[F_COUNT] = {
    "result", "cmg_code", "tier", "cmg_number", "motor_score", "cog_score", "age",
    "rule_version", "grouper_release", "ric", "tier_may_be_d", "message", "meaning", "return_code"};

enum FieldKind { K_INT, K_TEXT, K_BOOL };
const FieldKind kFieldKinds[F_COUNT] = {K_INT,  K_TEXT, K_TEXT, K_TEXT, K_TEXT, K_INT,  K_INT,
                                        K_TEXT, K_TEXT, K_TEXT, K_BOOL, K_TEXT, K_TEXT, K_INT};

constexpr int kMaxThreads = 1024;  // the tool's limit for --threads
constexpr Py_ssize_t kBatch = 8192;

PyObject* g_result_type = nullptr;         // kestrava.Result, set by _bind
PyObject* g_descriptors[F_COUNT] = {};     // its slot descriptors
Py_ssize_t g_offsets[F_COUNT] = {};        // where each slot lives in an instance
PyObject* g_empty = nullptr;               // ""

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
        case F_TIER_MAY_BE_D: return PyBool_FromLong((r.flags & KESTRAVA_TIER_MAY_BE_D) != 0);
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

// A kestrava.Result, filled slot by slot (the dataclass is frozen: its
// __setattr__ refuses; its slots are written where their descriptors say
// they are, as the descriptors themselves would, without a call per field).
PyObject* make_result(const kestrava_result& r) {
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(g_result_type);
    PyObject* obj = type->tp_alloc(type, 0);  // slots start as NULL
    if (!obj) return nullptr;
    for (int f = 0; f < F_COUNT; ++f) {
        PyObject* value = field_value(r, f);
        if (!value) {
            Py_DECREF(obj);
            return nullptr;
        }
        *reinterpret_cast<PyObject**>(reinterpret_cast<char*>(obj) + g_offsets[f]) = value;
    }
    return obj;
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

struct Batch {
    std::vector<View> records;
    std::vector<kestrava_result> results;
    std::vector<PyObject*> owned;  // the record objects, kept alive while grouped

    void group_part(int part, int parts) {
        const std::size_t n = records.size();
        const std::size_t lo = n * part / parts, hi = n * (part + 1) / parts;
        for (std::size_t i = lo; i < hi; ++i) kestrava_group(records[i].data, records[i].size, &results[i]);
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

    void start(Batch* batch) {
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
            Batch* batch;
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
    Batch* batch_ = nullptr;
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
                    ints_[f].push_back((r.flags & KESTRAVA_TIER_MAY_BE_D) ? 1 : 0);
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
bool group_iterable_gc(PyObject* records, int threads, ResultSink& sink);

// Results hold only strs, ints and bools, so they never form cycles: the
// collector, which would otherwise walk the growing list again and again,
// stays off while a batch call builds them.
bool group_iterable(PyObject* records, int threads, ResultSink& sink) {
    const int was_enabled = PyGC_Disable();
    const bool ok = group_iterable_gc(records, threads, sink);
    if (was_enabled) PyGC_Enable();
    return ok;
}

bool group_iterable_gc(PyObject* records, int threads, ResultSink& sink) {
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
                ok = drain(b, sink);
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
                    ok = drain(prev, sink);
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
// Module functions

PyObject* py_bind(PyObject*, PyObject* cls) {
    if (!PyType_Check(cls)) {
        PyErr_SetString(PyExc_TypeError, "_bind needs the Result class");
        return nullptr;
    }
    PyObject* descriptors[F_COUNT] = {};
    for (int f = 0; f < F_COUNT; ++f) {
        PyObject* d = PyObject_GetAttrString(cls, kFieldNames[f]);
        if (!d) goto fail;
        if (!Py_IS_TYPE(d, &PyMemberDescr_Type)) {
            Py_DECREF(d);
            PyErr_Format(PyExc_TypeError, "Result.%s is no slot", kFieldNames[f]);
            goto fail;
        }
        const PyMemberDef* member = reinterpret_cast<PyMemberDescrObject*>(d)->d_member;
        if (member->type != T_OBJECT_EX || (member->flags & READONLY) || member->offset < 0 ||
            member->offset + static_cast<Py_ssize_t>(sizeof(PyObject*)) >
                reinterpret_cast<PyTypeObject*>(cls)->tp_basicsize) {
            Py_DECREF(d);
            PyErr_Format(PyExc_TypeError, "Result.%s is no writable object slot", kFieldNames[f]);
            goto fail;
        }
        descriptors[f] = d;
    }
    for (int f = 0; f < F_COUNT; ++f) {
        g_offsets[f] = reinterpret_cast<PyMemberDescrObject*>(descriptors[f])->d_member->offset;
        Py_XSETREF(g_descriptors[f], descriptors[f]);
    }
    Py_XSETREF(g_result_type, Py_NewRef(cls));
    Py_RETURN_NONE;
fail:
    for (PyObject* d : descriptors) Py_XDECREF(d);
    return nullptr;
}

PyObject* py_group(PyObject*, PyObject* record) {
    if (!check_bound()) return nullptr;
    View v;
    if (!record_view(record, v, -1)) return nullptr;
    kestrava_result r;
    kestrava_group(v.data, v.size, &r);
    return make_result(r);
}

PyObject* py_group_xml(PyObject*, PyObject* text) {
    if (!check_bound()) return nullptr;
    View v;
    PyObject* keep;
    if (!document_view(text, v, &keep)) return nullptr;
    kestrava_result r;
    Py_BEGIN_ALLOW_THREADS
    kestrava_group_xml(v.data, v.size, &r);
    Py_END_ALLOW_THREADS
    Py_DECREF(keep);
    return make_result(r);
}

PyObject* py_group_xml_file(PyObject*, PyObject* path) {
    if (!check_bound()) return nullptr;
    PyObject* encoded = nullptr;
    // str, bytes or os.PathLike; a NUL inside is a ValueError.
    if (!PyUnicode_FSConverter(path, &encoded)) return nullptr;
    kestrava_result r;
    const char* p = PyBytes_AS_STRING(encoded);
    Py_BEGIN_ALLOW_THREADS
    kestrava_group_xml_file(p, &r);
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

PyObject* py_explain(PyObject*, PyObject* record) {
    View v;
    if (!record_view(record, v, -1)) return nullptr;
    Py_INCREF(record);  // the view points into it while the GIL is released
    PyObject* out = explanation([&](char* b, std::size_t n) { return kestrava_explain(v.data, v.size, b, n); });
    Py_DECREF(record);
    return out;
}

PyObject* py_explain_xml(PyObject*, PyObject* text) {
    View v;
    PyObject* keep;
    if (!document_view(text, v, &keep)) return nullptr;
    PyObject* out = explanation([&](char* b, std::size_t n) { return kestrava_explain_xml(v.data, v.size, b, n); });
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

PyObject* py_group_many(PyObject*, PyObject* args, PyObject* kwargs) {
    if (!check_bound()) return nullptr;
    PyObject* records;
    int threads;
    if (!parse_many_args(args, kwargs, records, threads)) return nullptr;
    ListSink sink;
    if (!sink.list) return nullptr;
    if (!group_iterable(records, threads, sink)) return nullptr;
    return Py_NewRef(sink.list);
}

PyObject* py_group_columns(PyObject*, PyObject* args, PyObject* kwargs) {
    PyObject* records;
    int threads;
    if (!parse_many_args(args, kwargs, records, threads)) return nullptr;
    ColumnSink sink;
    if (!sink.ok()) return nullptr;
    if (!group_iterable(records, threads, sink)) return nullptr;
    return sink.take();
}

PyObject* py_tier_lists(PyObject*, PyObject*) {
    int n = kestrava_tier_lists(nullptr, 0);
    if (n < 0) n = 0;
    std::vector<kestrava_tier_list_info> lists(static_cast<std::size_t>(n));
    n = std::min(n, kestrava_tier_lists(lists.data(), n));
    PyObject* out = PyList_New(0);
    if (!out) return nullptr;
    for (int i = 0; i < n; ++i) {
        const kestrava_tier_list_info& t = lists[static_cast<std::size_t>(i)];
        PyObject* row = Py_BuildValue(
            "(s#s#iiNs#s#s#)", t.rule_version, static_cast<Py_ssize_t>(field_length(t.rule_version, sizeof t.rule_version)),
            t.list_name, static_cast<Py_ssize_t>(field_length(t.list_name, sizeof t.list_name)), t.rows_bundled,
            t.rows_expected, PyBool_FromLong(t.complete), t.source,
            static_cast<Py_ssize_t>(field_length(t.source, sizeof t.source)), t.sha256,
            static_cast<Py_ssize_t>(field_length(t.sha256, sizeof t.sha256)), t.imported_on,
            static_cast<Py_ssize_t>(field_length(t.imported_on, sizeof t.imported_on)));
        if (!row || PyList_Append(out, row) < 0) {
            Py_XDECREF(row);
            Py_DECREF(out);
            return nullptr;
        }
        Py_DECREF(row);
    }
    return out;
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

PyMethodDef kMethods[] = {
    {"_bind", py_bind, METH_O, "Binds the Result class whose slots results are written into."},
    {"group", py_group, METH_O, "group(record) -> Result"},
    {"group_xml", py_group_xml, METH_O, "group_xml(text) -> Result"},
    {"group_xml_file", py_group_xml_file, METH_O, "group_xml_file(path) -> Result"},
    {"explain", py_explain, METH_O, "explain(record) -> str"},
    {"explain_xml", py_explain_xml, METH_O, "explain_xml(text) -> str"},
    {"group_many", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_group_many)),
     METH_VARARGS | METH_KEYWORDS, "group_many(records, threads=None) -> list[Result]"},
    {"group_columns", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)(void)>(py_group_columns)),
     METH_VARARGS | METH_KEYWORDS, "group_columns(records, threads=None) -> dict of columns"},
    {"tier_lists", py_tier_lists, METH_NOARGS, "tier_lists() -> list of tuples"},
    {"version", py_version, METH_NOARGS, "version() -> str: kestrava_version() of the linked library"},
    {"result_meaning", py_meaning, METH_O, "result_meaning(code) -> str"},
    {nullptr, nullptr, 0, nullptr}};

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
    PyObject* m = PyModule_Create(&kModule);
    if (!m) return nullptr;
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
