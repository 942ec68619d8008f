// The binding layer: argument binding and conversion, result arrays over
// owned buffers, the error boundary, PanicException and NumPy loading.
#define OQE_NUMPY_API_OWNER
#include "frame/binding.hpp"

#include <execinfo.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>

namespace oqe {

namespace {

// ------------------------------------------------------------ diagnostics

std::atomic<bool> backtrace_hint_shown{false};

/// Writes the internal-failure diagnostic to standard error.
void report_panic(const Panic& p) noexcept {
    // The kernel thread id is compared with the process id to pick the label: the two are equal
    // only for the process's main thread, and every other thread is reported as "<unnamed>".
    long tid = static_cast<long>(::syscall(SYS_gettid));
    const char* thread = tid == static_cast<long>(::getpid()) ? "main" : "<unnamed>";
    std::fprintf(stderr, "\ninternal failure in thread '%s' (%ld) at %s:%u:%u:\n%s\n", thread, tid,
                 p.where.file_name(), static_cast<unsigned>(p.where.line()),
                 static_cast<unsigned>(p.where.column()), p.text.c_str());
    // A backtrace is printed only when the variable is set and is neither empty nor "0"; otherwise
    // the hint is printed, and the atomic exchange lets only the first report in the process print
    // it.
    const char* bt = std::getenv("ORVANE_QUANTUM_ENGINE_BACKTRACE");
    if (bt != nullptr && bt[0] != '\0' && std::strcmp(bt, "0") != 0) {
        void* frames[64];
        int n = ::backtrace(frames, 64);
        std::fputs("backtrace:\n", stderr);
        // Standard error is flushed first because backtrace_symbols_fd writes straight to the
        // descriptor, and buffered text would otherwise appear after the frames.
        std::fflush(stderr);
        ::backtrace_symbols_fd(frames, n, STDERR_FILENO);
    } else if (!backtrace_hint_shown.exchange(true)) {
        std::fputs("note: set ORVANE_QUANTUM_ENGINE_BACKTRACE=1 to print a backtrace\n", stderr);
    }
    std::fflush(stderr);
}

// The exception class is created at most once under panic_type_once and is then kept for the rest
// of the process.
PyObject* panic_type = nullptr;
GilOnce panic_type_once;

constexpr const char* panic_doc =
    "The exception raised when native code called from Python fails internally.\n\n"
    "Like SystemExit, this exception is derived from BaseException so that it will\n"
    "typically propagate all the way through the stack and cause the Python\n"
    "interpreter to exit.";

// The class derives from BaseException, so handlers that catch only Exception let it pass. If
// creating it fails, the pending Python error is written out as unraisable and a panic is thrown
// instead.
PyObject* get_panic_type() {
    bool ok = panic_type_once.run([] {
        panic_type = PyErr_NewExceptionWithDoc("orvane_quantum_engine.PanicException", panic_doc,
                                               PyExc_BaseException, nullptr);
        return panic_type != nullptr;
    });
    if (!ok) {
        PyErr_WriteUnraisable(nullptr);
        panic("Failed to initialize new exception type.");
    }
    return panic_type;
}

// The report goes to standard error before the Python exception is set. The text is decoded with
// invalid UTF-8 bytes replaced, so arbitrary bytes in a panic message cannot make decoding fail.
void set_panic(const Panic& p) {
    report_panic(p);
    PyObject* type = get_panic_type();
    Ref text = checked(PyUnicode_DecodeUTF8(p.text.data(), static_cast<Py_ssize_t>(p.text.size()),
                                            "replace"));
    // PyErr_SetObject takes its own reference to the text, and the Ref releases this one when the
    // function returns.
    PyErr_SetObject(type, text.get());
}

void set_error_text(PyObject* type, const std::string& message) {
    PyObject* s = PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()),
                                       "replace");
    if (s == nullptr) return;  // MemoryError stays pending
    PyErr_SetObject(type, s);
    Py_DECREF(s);
}

// Each C++ failure kind is mapped to a Python exception. The order of the handlers matters:
// bad_alloc and length_error both become MemoryError, and they must come before the generic
// std::exception handler, which would otherwise turn them into a PanicException.
void translate(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const ValueError& v) {
        set_error_text(PyExc_ValueError, v.message);
    } catch (const NotContiguousError&) {
        PyErr_SetString(PyExc_TypeError, "The given array is not contiguous or is misaligned.");
    } catch (const PythonErrorSet&) {
        // PythonErrorSet promises that a Python error is already pending; if none is, the broken
        // promise becomes a panic, which raise_current catches and reports.
        if (!PyErr_Occurred()) throw Panic{"error indicator not set", std::source_location::current()};
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::length_error&) {
        PyErr_NoMemory();
    } catch (const Panic& p) {
        set_panic(p);
    } catch (const std::exception& x) {
        set_panic(Panic{x.what(), std::source_location::current()});
    } catch (...) {
        set_panic(Panic{"unknown internal failure", std::source_location::current()});
    }
}

}  // namespace

namespace detail {

// This must be called while an exception is being handled, since it rethrows current_exception.
// Because the function is noexcept, anything that escapes the nested handlers would terminate the
// process, so each handler aborts explicitly after writing a message.
void raise_current() noexcept {
    try {
        translate(std::current_exception());
    } catch (const Panic& p) {
        // A failure while reporting one: the second, unhandled, ends the process.
        try {
            set_panic(p);
        } catch (...) {
            std::fputs("uncaught panic at ffi boundary\n", stderr);
            std::abort();
        }
    } catch (...) {
        std::fputs("uncaught panic at ffi boundary\n", stderr);
        std::abort();
    }
}

}  // namespace detail

// A null result with a pending MemoryError becomes PythonErrorSet, so the MemoryError itself
// reaches Python. Any other pending error is written out as unraisable and replaced by a panic
// that carries the caller's source location.
Ref checked(PyObject* p, std::source_location where) {
    if (p != nullptr) return Ref(p);
    if (PyErr_ExceptionMatches(PyExc_MemoryError)) throw PythonErrorSet{};
    if (PyErr_Occurred()) PyErr_WriteUnraisable(nullptr);
    throw Panic{"PyObject pointer is null", where};
}

// ------------------------------------------------------------- one-time init

namespace {
// This is the head of a lock-free, singly linked list through next_, holding every GilOnce ever
// constructed. Entries are only pushed, never removed, so the list can be walked without locking.
std::atomic<GilOnce*> all_guards{nullptr};
}  // namespace

/// In a forked child only the forking thread exists: a guard that another
/// thread of the parent held (say, inside the NumPy import) would never be
/// unlocked, so every guard starts unlocked. A cache that was not complete
/// is built again; one that was stays.
void reset_guards_after_fork() noexcept {
    // Placement new builds a fresh, unlocked mutex over the old one without running its
    // destructor, because the old mutex may be held by a thread that does not exist in the child.
    for (GilOnce* g = all_guards.load(std::memory_order_acquire); g != nullptr; g = g->next_)
        new (&g->mutex_) std::mutex;
}

// The fork handler is installed once, through the initialisation of a function-local static. The
// loop then pushes this guard onto the list: a failed compare_exchange_weak reloads the current
// head into next_, and the loop retries until the head is this guard.
GilOnce::GilOnce() noexcept {
    static const bool fork_handler =
        ::pthread_atfork(nullptr, nullptr, reset_guards_after_fork) == 0;
    (void)fork_handler;
    next_ = all_guards.load(std::memory_order_relaxed);
    // The release store pairs with the acquire load in reset_guards_after_fork, so a guard reached
    // through the list is seen fully linked.
    while (!all_guards.compare_exchange_weak(next_, this, std::memory_order_release,
                                             std::memory_order_relaxed)) {
    }
}

// ------------------------------------------------------------------ numpy

namespace detail {

// This flag is stored with release ordering only after the table and all descriptors are filled,
// so an acquire load that reads true also sees them.
std::atomic<bool> numpy_ready{false};
// There is one descriptor per legacy type number; the object, flexible and date-time types are
// left null.
PyArray_Descr* builtin_descr[NPY_NTYPES_LEGACY] = {};

namespace {
GilOnce numpy_once;

/// Whether the pending exception is a step's own way of saying that NumPy is
/// missing or is not a NumPy whose interface this module can read. Anything
/// else (KeyboardInterrupt or an alarm's exception raised by a signal
/// handler while NumPy was importing, MemoryError) belongs to the caller.
bool numpy_is_unusable() {
    // These five exception types are the ones that the import, attribute, call and conversion
    // steps below raise when NumPy is missing or malformed.
    return PyErr_ExceptionMatches(PyExc_ImportError) ||
           PyErr_ExceptionMatches(PyExc_AttributeError) ||
           PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_ValueError) ||
           PyErr_ExceptionMatches(PyExc_OverflowError);
}

/// Loads the interface table. On failure either `failure` holds the
/// internal-failure text (NumPy unusable) or, with `failure` empty, the
/// caller's exception is left pending.
bool load_numpy_table(std::string& failure) {
    // This helper always returns false, so that each step can end with return fail_with(...). A
    // pending error of a foreign kind is left in place, and failure stays empty. Otherwise the
    // error, if any, is taken off the indicator, and its str is appended to the failure text.
    auto fail_with = [&failure](const char* what) {
        if (PyErr_Occurred() && !numpy_is_unusable()) return false;
        Ref exc(PyErr_GetRaisedException());
        failure = std::string("Failed to access NumPy array API capsule: ") + what;
        if (exc) {
            Ref s(PyObject_Str(exc.get()));
            const char* u = s ? PyUnicode_AsUTF8(s.get()) : nullptr;
            if (u != nullptr) (failure += ": ") += u;
            // The exception was already taken off the indicator; this clears only an error that
            // PyObject_Str or PyUnicode_AsUTF8 may have raised.
            PyErr_Clear();
        }
        return false;
    };
    Ref numpy(PyImport_ImportModule("numpy"));
    if (!numpy) return fail_with("numpy is not importable");
    Ref version(PyObject_GetAttrString(numpy.get(), "__version__"));
    if (!version) return fail_with("numpy has no version");
    Ref lib(PyImport_ImportModule("numpy.lib"));
    if (!lib) return fail_with("numpy has no version");
    Ref parser(PyObject_GetAttrString(lib.get(), "NumpyVersion"));
    if (!parser) return fail_with("numpy.lib.NumpyVersion is missing");
    Ref parsed(PyObject_CallOneArg(parser.get(), version.get()));
    if (!parsed) return fail_with("numpy version is not readable");
    Ref major_obj(PyObject_GetAttrString(parsed.get(), "major"));
    if (!major_obj) return fail_with("numpy version has no major part");
    // PyLong_AsLong returns -1 both for a real -1 and on error, so only the error indicator tells
    // the two apart.
    long major = PyLong_AsLong(major_obj.get());
    if (major == -1 && PyErr_Occurred()) return fail_with("numpy major version is not an int");
    // A major version of 2 or above reads the interface from numpy._core; any lower version reads
    // it from numpy.core.
    const char* module_name = major >= 2 ? "numpy._core.multiarray" : "numpy.core.multiarray";
    Ref multiarray(PyImport_ImportModule(module_name));
    if (!multiarray) return fail_with(module_name);
    Ref capsule(PyObject_GetAttrString(multiarray.get(), "_ARRAY_API"));
    if (!capsule || !PyCapsule_CheckExact(capsule.get())) return fail_with("_ARRAY_API");
    // With a null name, PyCapsule_GetPointer accepts only a capsule that has no name.
    void* table = PyCapsule_GetPointer(capsule.get(), nullptr);
    if (table == nullptr) return fail_with("_ARRAY_API is empty");
    // The table is stored before the ABI check because PyArray_GetNDArrayCVersion is itself called
    // through this table; on a mismatch the pointer is cleared again.
    oqe_numpy_api = static_cast<void**>(table);
    if (NPY_VERSION < PyArray_GetNDArrayCVersion()) {
        oqe_numpy_api = nullptr;
        return fail_with("ABI version mismatch");
    }
    PyArray_RUNTIME_VERSION = static_cast<int>(PyArray_GetNDArrayCFeatureVersion());
    // A descriptor taken here is a new reference that is never released, so later reads of
    // builtin_descr need no reference counting of their own.
    for (int t = 0; t < NPY_NTYPES_LEGACY; ++t) {
        if (t == NPY_OBJECT || t == NPY_STRING || t == NPY_UNICODE || t == NPY_VOID ||
            t == NPY_DATETIME || t == NPY_TIMEDELTA)
            continue;
        builtin_descr[t] = PyArray_DescrFromType(t);  // kept for the process
        if (builtin_descr[t] == nullptr) return fail_with("builtin descriptor");
    }
    return true;
}
}  // namespace

// There are three outcomes: true once the load succeeds; PythonErrorSet when the caller's own
// exception, such as KeyboardInterrupt, is pending with failure empty; and a panic carrying the
// failure text when NumPy is unusable.
bool load_numpy_slow() {
    std::string failure;
    bool ok = numpy_once.run([&failure] {
        if (!load_numpy_table(failure)) return false;
        numpy_ready.store(true, std::memory_order_release);
        return true;
    });
    if (ok) return true;
    if (failure.empty()) throw PythonErrorSet{};
    panic(std::move(failure));
}

// ------------------------------------------------------------ conversions

void raise_not_instance(PyObject* o, const char* expected) {
    // None gets its own wording, rather than a message built from its type's qualified name.
    if (o == Py_None) {
        PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected);
        return;
    }
    PyObject* qual = PyType_GetQualName(Py_TYPE(o));
    // If the qualified name cannot be read, its exception stays pending in place of the TypeError.
    if (qual == nullptr) return;
    PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", qual, expected);
    Py_DECREF(qual);
}

bool convert_double(PyObject* o, double& out) {
    // PyFloat_AsDouble returns -1.0 both for a real -1.0 and on error, so the error indicator
    // decides between them.
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool convert_u64(PyObject* o, std::uint64_t& out) {
    // Exact ints skip PyNumber_Index; any other object must provide __index__, so a float is
    // refused with TypeError. A negative value raises OverflowError in PyLong_AsUnsignedLongLong.
    if (PyLong_CheckExact(o)) {
        unsigned long long v = PyLong_AsUnsignedLongLong(o);
        if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
        out = v;
        return true;
    }
    PyObject* idx = PyNumber_Index(o);
    if (idx == nullptr) return false;
    unsigned long long v = PyLong_AsUnsignedLongLong(idx);
    // The index object is released before the error check, since its value has already been
    // extracted.
    Py_DECREF(idx);
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) return false;
    out = v;
    return true;
}

bool convert_i64(PyObject* o, std::int64_t& out) {
    if (PyLong_CheckExact(o)) {
        long long v = PyLong_AsLongLong(o);
        if (v == -1 && PyErr_Occurred()) return false;
        out = v;
        return true;
    }
    PyObject* idx = PyNumber_Index(o);
    if (idx == nullptr) return false;
    long long v = PyLong_AsLongLong(idx);
    Py_DECREF(idx);
    if (v == -1 && PyErr_Occurred()) return false;
    out = v;
    return true;
}

// The value is read as a C long, then refused unless it lies between 0 and max. For example, with
// max 255, an input of 300 or of -1 raises OverflowError; -1 passes the first check because no
// error is pending, and is then caught by v < 0.
bool convert_small_unsigned(PyObject* o, unsigned long max, unsigned long& out) {
    long v = PyLong_AsLong(o);
    if (v == -1 && PyErr_Occurred()) return false;
    if (v < 0 || static_cast<unsigned long>(v) > max) {
        PyErr_SetString(PyExc_OverflowError, "out of range integral type conversion attempted");
        return false;
    }
    out = static_cast<unsigned long>(v);
    return true;
}

bool convert_text(PyObject* o, std::string_view& out) {
    if (!PyUnicode_Check(o)) {
        raise_not_instance(o, "str");
        return false;
    }
    Py_ssize_t n;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (s == nullptr) return false;
    // The view points into the UTF-8 buffer that CPython caches in the str object, so it is valid
    // only while o is alive.
    out = std::string_view(s, static_cast<std::size_t>(n));
    return true;
}

// This checks that the object is an ndarray or a subclass of one, with rank exactly nd and a dtype
// that is identical or equivalent to the cached one. The pointer comparison avoids the equivalence
// call in the common case. A wrong rank or dtype gets the same TypeError as a non-array. out is
// borrowed from o.
bool convert_array(PyObject* o, int typenum, int nd, PyArrayObject*& out) {
    ensure_numpy();
    if (!PyArray_Check(o)) {
        raise_not_instance(o, "ndarray");
        return false;
    }
    auto* a = reinterpret_cast<PyArrayObject*>(o);
    PyArray_Descr* d = PyArray_DESCR(a);
    if (PyArray_NDIM(a) != nd ||
        (d != builtin_descr[typenum] && !PyArray_EquivTypes(d, builtin_descr[typenum]))) {
        raise_not_instance(o, "ndarray");
        return false;
    }
    out = a;
    return true;
}

template <class T, class ConvertItem>
bool convert_sequence(PyObject* o, std::vector<T>& out, ConvertItem convert_item) {
    // A str passes PySequence_Check, so it is refused before that check by name.
    if (PyUnicode_Check(o)) {
        PyErr_SetString(PyExc_TypeError, "Can't extract `str` to `Vec`");
        return false;
    }
    if (!PySequence_Check(o)) {
        raise_not_instance(o, "Sequence");
        return false;
    }
    // The size is used only as a hint for reserve: if reading it fails, the error is cleared and
    // nothing is reserved, and the real length comes from the reading below.
    Py_ssize_t hint = PySequence_Size(o);
    if (hint < 0) {
        PyErr_Clear();
        hint = 0;
    }
    out.clear();
    out.reserve(static_cast<std::size_t>(hint));
    // Lists and tuples are read by index, as their iterators do (a list's
    // size is re-read after every item, since converting one may run code).
    if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
        const bool is_list = PyList_CheckExact(o);
        for (Py_ssize_t i = 0; i < (is_list ? PyList_GET_SIZE(o) : PyTuple_GET_SIZE(o)); ++i) {
            Ref item = Ref::borrow(is_list ? PyList_GET_ITEM(o, i) : PyTuple_GET_ITEM(o, i));
            T v;
            if (!convert_item(item.get(), v)) return false;
            out.push_back(v);
        }
        return true;
    }
    Ref it(PyObject_GetIter(o));
    if (!it) return false;
    // PyIter_Next returns null both at the end and on error, so the final PyErr_Occurred tells the
    // two apart.
    while (PyObject* item = PyIter_Next(it.get())) {
        T v;
        bool ok = convert_item(item, v);
        Py_DECREF(item);
        if (!ok) return false;
        out.push_back(v);
    }
    return !PyErr_Occurred();
}

bool convert_f64_sequence(PyObject* o, std::vector<double>& out) {
    return convert_sequence(o, out, [](PyObject* item, double& v) {
        return Converter<double>::convert(item, v);
    });
}

bool convert_i64_sequence(PyObject* o, std::vector<std::int64_t>& out) {
    return convert_sequence(o, out, convert_i64);
}

// ---------------------------------------------------------------- results

namespace {

// This Python object keeps one result buffer alive. The C++ container is built in slot, data
// points at its elements, and destroy is the routine that ends the container's lifetime.
struct BufferOwnerObject {
    PyObject_HEAD
    void* data;
    std::size_t count;
    void (*destroy)(void*) noexcept;
    // Aligning the storage to max_align_t lets any container that fits in OwnerSlot::size be
    // constructed here.
    alignas(std::max_align_t) unsigned char slot[OwnerSlot::size];
};

// The container is destroyed first, then the object's memory is freed; the type reference is
// dropped last, because tp_free is read from the type and every instance of a heap type holds a
// reference to that type.
void buffer_owner_dealloc(PyObject* self) {
    auto* o = reinterpret_cast<BufferOwnerObject*>(self);
    if (o->destroy != nullptr) o->destroy(o->slot);
    PyTypeObject* tp = Py_TYPE(self);
    tp->tp_free(self);
    Py_DECREF(tp);
}

PyType_Slot buffer_owner_slots[] = {
    {Py_tp_dealloc, reinterpret_cast<void*>(buffer_owner_dealloc)},
    {Py_tp_doc, const_cast<char*>("Owns the memory of one result array.")},
    {0, nullptr},
};

// The basic size covers the header, the three fields and the inline slot, so an owner is a single
// allocation.
PyType_Spec buffer_owner_spec = {
    "orvane_quantum_engine.BufferOwner",
    sizeof(BufferOwnerObject),
    0,
    Py_TPFLAGS_DEFAULT,
    buffer_owner_slots,
};

PyTypeObject* buffer_owner_type = nullptr;
GilOnce buffer_owner_once;

// Data pointer for empty results, so that NumPy never allocates its own.
alignas(16) unsigned char empty_buffer[16];

}  // namespace

// The element container is moved into a fresh owner object, and a writeable ndarray is built over
// the owner's memory in C order. The owner is then made the array's base, so the memory lives
// exactly as long as the array; if anything fails before that, owner_ref frees the owner.
Ref build_array(const OwnerSlot& slot, void* source, std::size_t count, int typenum, int nd,
                const npy_intp* shape, std::size_t itemsize) {
    ensure_numpy();
    if (!buffer_owner_once.run([] {
            buffer_owner_type = reinterpret_cast<PyTypeObject*>(PyType_FromSpec(&buffer_owner_spec));
            return buffer_owner_type != nullptr;
        }))
        checked(nullptr);
    auto* owner = PyObject_New(BufferOwnerObject, buffer_owner_type);
    Ref owner_ref = checked(reinterpret_cast<PyObject*>(owner));
    owner->data = slot.emplace(owner->slot, source);
    owner->count = count;
    owner->destroy = slot.destroy;

    npy_intp strides[3];
    npy_intp step = static_cast<npy_intp>(itemsize);
    // Strides are built from the last axis outwards. For example, shape (2, 3) with itemsize 8
    // gives strides (24, 8). An extent of 0 counts as 1, so shape (3, 0) gives strides (8, 8)
    // rather than zeros.
    for (int i = nd - 1; i >= 0; --i) {
        strides[i] = step;
        step *= shape[i] > 0 ? shape[i] : 1;
    }
    PyArray_Descr* descr = builtin_descr[typenum];
    // PyArray_NewFromDescr steals a reference to the descriptor, so one is added to keep the
    // cached entry's own reference.
    Py_INCREF(descr);
    void* ptr = count == 0 ? static_cast<void*>(empty_buffer) : owner->data;
    Ref arr = checked(PyArray_NewFromDescr(&PyArray_Type, descr, nd, const_cast<npy_intp*>(shape),
                                           strides, ptr, NPY_ARRAY_WRITEABLE, nullptr));
    // PyArray_SetBaseObject steals the owner reference even when it fails, which is why the Ref
    // gives it up before the call.
    if (PyArray_SetBaseObject(reinterpret_cast<PyArrayObject*>(arr.get()), owner_ref.release()) < 0)
        throw PythonErrorSet{};
    return arr;
}

Ref text(std::string_view utf8) {
    // A null errors argument selects strict decoding, so invalid UTF-8 raises UnicodeDecodeError,
    // which checked turns into a panic.
    return checked(PyUnicode_DecodeUTF8(utf8.data(), static_cast<Py_ssize_t>(utf8.size()), nullptr));
}

}  // namespace detail

void dict_set(const Ref& dict, const char* key, Ref value) {
    // PyDict_SetItemString adds its own reference to the value, so this one is released when value
    // goes out of scope.
    if (PyDict_SetItemString(dict.get(), key, value.get()) < 0) throw PythonErrorSet{};
}

// ---------------------------------------------------------------- binding

namespace detail {

namespace {

const char* plural(std::size_t n, const char* one, const char* many) { return n == 1 ? one : many; }

// Missing names are joined the way CPython joins them: 'a' for one, 'a' and 'b' for two, and 'a',
// 'b', and 'c' for three. For three, the third name gets ", " followed by "and ".
void raise_missing(const FunctionSpec& spec, PyObject** slots) {
    std::string names;
    std::vector<std::string_view> missing;
    for (std::size_t i = 0; i < spec.n_required; ++i)
        if (slots[i] == nullptr) missing.push_back(spec.names[i]);
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i > 0) names += missing.size() == 2 ? " and " : ", ";
        if (i > 0 && i + 1 == missing.size() && missing.size() > 2) names += "and ";
        names += '\'';
        names += missing[i];
        names += '\'';
    }
    std::string msg = format("{}() missing {} required positional {}: {}", spec.name,
                             missing.size(), plural(missing.size(), "argument", "arguments"), names);
    PyErr_SetString(PyExc_TypeError, msg.c_str());
}

}  // namespace

// The vectorcall arguments are spread into slots, giving the same TypeErrors that Python raises
// for its own functions. Every slot ends up holding a borrowed reference: a positional argument, a
// keyword value or a default.
bool bind_arguments(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots) {
    const std::size_t n = spec.n_params;
    const std::size_t given = static_cast<std::size_t>(nargs);
    if (given > n) {
        const char* verb = given == 1 ? "was" : "were";
        if (spec.n_required == n)
            PyErr_Format(PyExc_TypeError, "%s() takes %zu positional arguments but %zd %s given",
                         spec.name, n, nargs, verb);
        else
            PyErr_Format(PyExc_TypeError,
                         "%s() takes from %zu to %zu positional arguments but %zd %s given",
                         spec.name, spec.n_required, n, nargs, verb);
        return false;
    }
    // Slots that are not given positionally start out null; null marks a parameter not yet filled.
    for (std::size_t i = 0; i < n; ++i) slots[i] = i < given ? args[i] : nullptr;
    if (kwnames != nullptr) {
        Py_ssize_t nkw = PyTuple_GET_SIZE(kwnames);
        for (Py_ssize_t k = 0; k < nkw; ++k) {
            PyObject* key = PyTuple_GET_ITEM(kwnames, k);
            std::size_t found = n;
            // Keyword names are usually interned, and spec.keywords holds the interned names from
            // prepare, so a pointer comparison usually finds the match. A full string comparison
            // is used only when it does not.
            for (std::size_t i = 0; i < n; ++i)
                if (spec.keywords[i] == key) {
                    found = i;
                    break;
                }
            if (found == n) {
                for (std::size_t i = 0; i < n; ++i) {
                    int eq = PyUnicode_Compare(spec.keywords[i], key);
                    // PyUnicode_Compare returns -1 both for "less than" and on error, so an error
                    // is detected only through the indicator.
                    if (eq == -1 && PyErr_Occurred()) return false;
                    if (eq == 0) {
                        found = i;
                        break;
                    }
                }
            }
            if (found == n) {
                PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'",
                             spec.name, key);
                return false;
            }
            // A keyword that names a parameter already filled, either positionally or by an
            // earlier keyword, is a duplicate.
            if (slots[found] != nullptr) {
                PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%U'",
                             spec.name, key);
                return false;
            }
            // In the vectorcall array, keyword values follow the nargs positional values, in the
            // order of kwnames.
            slots[found] = args[nargs + k];
        }
    }
    for (std::size_t i = 0; i < spec.n_required; ++i) {
        if (slots[i] == nullptr) {
            raise_missing(spec, slots);
            return false;
        }
    }
    // Defaults fill only optional parameters, and only after every required one is known to be
    // present.
    for (std::size_t i = spec.n_required; i < n; ++i)
        if (slots[i] == nullptr) slots[i] = spec.defaults[i];
    return true;
}

// The note "while processing 'param'" is attached through the exception's add_note method. If
// building or adding the note fails, that secondary error is cleared and the original exception is
// restored unchanged.
void add_note(std::string_view param) {
    Ref exc(PyErr_GetRaisedException());
    if (!exc) return;
    std::string note = format("while processing '{}'", param);
    Ref text(PyUnicode_DecodeUTF8(note.data(), static_cast<Py_ssize_t>(note.size()), nullptr));
    if (text) {
        Ref r(PyObject_CallMethod(exc.get(), "add_note", "O", text.get()));
        if (!r) PyErr_Clear();
    } else {
        PyErr_Clear();
    }
    PyErr_SetRaisedException(exc.release());
}

}  // namespace detail

// ----------------------------------------------------------- registration

std::vector<FunctionSpec*>& function_registry() {
    // Being a function-local static, the registry is constructed on first use, so registrations
    // made from static initialisers in any translation unit find it ready.
    static std::vector<FunctionSpec*> registry;
    return registry;
}

// Registration runs during static initialisation, where an exception could not be reported, so
// running out of memory ends the process.
bool add_to_registry(FunctionSpec& spec) noexcept {
    try {
        function_registry().push_back(&spec);
        return true;
    } catch (...) {
        std::fputs("orvane_quantum_engine: out of memory while registering functions\n", stderr);
        std::abort();
    }
}

namespace {

/// The Python object for a default written in a text signature.
Ref parse_default(std::string_view text) {
    // Here None, True and False become the singletons, and quoted text becomes a str without its
    // quotes. Text containing '.', 'e', 'E' or 'n' is parsed as a float, so "0.5", "1e-9" and
    // "inf" are floats; anything else is parsed as a base-10 int, so "3" becomes 3.
    if (text == "None") return Ref::borrow(Py_None);
    if (text == "True") return Ref::borrow(Py_True);
    if (text == "False") return Ref::borrow(Py_False);
    std::string s(text);
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"'))
        return detail::text(std::string_view(s).substr(1, s.size() - 2));
    bool is_float = s.find_first_of(".eEn") != std::string::npos;
    if (is_float) {
        Ref str = detail::text(s);
        return checked(PyFloat_FromString(str.get()));
    }
    return checked(PyLong_FromString(s.c_str(), nullptr, 10));
}

// Each parameter name is interned, so bind_arguments can match keywords by identity. The docstring
// starts with the name and signature followed by "\n--\n\n", the form CPython reads as a text
// signature. ml_doc points into spec.doc, so the spec must outlive the functions made from it.
void prepare(FunctionSpec& spec) {
    const ParsedSignature sig = parse_signature(spec.signature);
    for (std::size_t i = 0; i < sig.count; ++i) {
        const SignatureParam& p = sig.params[i];
        spec.names[i] = p.name;
        std::string key(p.name);
        spec.keywords[i] = checked(PyUnicode_InternFromString(key.c_str())).release();
        if (p.has_default) spec.defaults[i] = parse_default(p.default_text).release();
    }
    spec.n_params = sig.count;
    spec.n_required = sig.required;
    spec.doc = std::string(spec.name) + std::string(spec.signature) + "\n--\n\n" +
               std::string(spec.doc_body);
    spec.method.ml_name = spec.name;
    spec.method.ml_meth = spec.impl;
    spec.method.ml_flags = spec.flags;
    spec.method.ml_doc = spec.doc.c_str();
}

}  // namespace

Ref make_function(FunctionSpec& spec, PyObject* module, PyObject* module_name) {
    // A null ml_name marks a spec that has not been prepared yet, so the parsing and interning run
    // only on the first call for each spec.
    if (spec.method.ml_name == nullptr) prepare(spec);
    return checked(PyCMethod_New(&spec.method, module, module_name, nullptr));
}

}  // namespace oqe
