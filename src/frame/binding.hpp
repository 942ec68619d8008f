// The binding frame: one declaration per Python function drives its text
// signature, docstring, keyword table, defaults and argument converters.
//
//     double order_parameter(const ArrayF64& theta);
//     OQE_FUNCTION(order_parameter, "(theta)", order_parameter, "doc body");
//
// The trampoline binds arguments (vectorcall, no allocation on the common
// path), converts them in signature order with the note
// "while processing '{}'", calls the wrapper and turns its C++ result into a
// new Python object. Every C++ exception stops at one boundary.
#pragma once

#include "frame/numpy_api.hpp"

#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/errors.hpp"
#include "core/sizes.hpp"
#include "core/strided.hpp"
#include "frame/signature.hpp"

namespace oqe {

// ---------------------------------------------------------------- handles

/// Owned reference to a Python object.
class Ref {
public:
    Ref() noexcept = default;
    explicit Ref(PyObject* p) noexcept : p_(p) {}
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& o) noexcept : p_(std::exchange(o.p_, nullptr)) {}
    Ref& operator=(Ref&& o) noexcept {
        if (this != &o) {
            Py_XDECREF(p_);
            p_ = std::exchange(o.p_, nullptr);
        }
        return *this;
    }
    ~Ref() { Py_XDECREF(p_); }

    static Ref borrow(PyObject* p) noexcept {
        Py_XINCREF(p);
        return Ref(p);
    }
    PyObject* get() const noexcept { return p_; }
    PyObject* release() noexcept { return std::exchange(p_, nullptr); }
    explicit operator bool() const noexcept { return p_ != nullptr; }

private:
    PyObject* p_ = nullptr;
};

/// Takes the result of a host call that must return an object. A NULL with
/// MemoryError pending propagates; any other NULL is an internal failure.
Ref checked(PyObject* p, std::source_location where = std::source_location::current());

// ------------------------------------------------------------- one-time init

/// Guards a process-wide cache: exactly one thread builds it, and a thread
/// that has to wait releases the interpreter lock meanwhile. An initialiser
/// that fails (returns false or throws) leaves the cache to be built by the
/// next call. A forked child starts with every guard unlocked, whatever
/// another thread of the parent was doing at the fork.
class GilOnce {
public:
    GilOnce() noexcept;
    GilOnce(const GilOnce&) = delete;
    GilOnce& operator=(const GilOnce&) = delete;

    template <class F>
    bool run(F&& init) {
        if (done_.load(std::memory_order_acquire)) return true;
        return run_slow(init);
    }

private:
    template <class F>
    bool run_slow(F& init) {
        std::unique_lock lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock()) {
            Py_BEGIN_ALLOW_THREADS
            lock.lock();
            Py_END_ALLOW_THREADS
        }
        if (done_.load(std::memory_order_relaxed)) return true;
        if (!init()) return false;
        done_.store(true, std::memory_order_release);
        return true;
    }

    friend void reset_guards_after_fork() noexcept;

    std::atomic<bool> done_{false};
    std::mutex mutex_;
    GilOnce* next_ = nullptr;  // every guard of the process, for the fork handler
};

// ------------------------------------------------------------------ numpy

namespace detail {
extern std::atomic<bool> numpy_ready;
bool load_numpy_slow();
extern PyArray_Descr* builtin_descr[NPY_NTYPES_LEGACY];
}  // namespace detail

/// Loads NumPy's interface table on first use; internal failure if it cannot.
inline void ensure_numpy() {
    if (!detail::numpy_ready.load(std::memory_order_acquire)) detail::load_numpy_slow();
}

template <class T> struct npy_type_of;
template <> struct npy_type_of<double> { static constexpr int value = NPY_FLOAT64; };
template <> struct npy_type_of<std::int64_t> { static constexpr int value = NPY_INT64; };
template <> struct npy_type_of<std::int32_t> { static constexpr int value = NPY_INT32; };
template <> struct npy_type_of<std::int8_t> { static constexpr int value = NPY_INT8; };
template <> struct npy_type_of<std::uint64_t> { static constexpr int value = NPY_UINT64; };
template <> struct npy_type_of<bool> { static constexpr int value = NPY_BOOL; };

/// Element storage in memory: NumPy's bool is one byte.
template <class T>
using element_t = std::conditional_t<std::is_same_v<T, bool>, std::uint8_t, T>;

/// A converted NumPy array argument of element type T and ND dimensions,
/// borrowed read-only for the duration of the call. Its layout (data
/// pointer, shape, strides, flags) is read once, when the argument is
/// converted: converting a later argument may run Python code that reshapes
/// the array or changes its dtype in place, and the layout that the
/// conversion checked is the one every later step uses.
template <class T, int ND>
class Array {
public:
    using value_type = T;
    static constexpr int ndim = ND;

    PyArrayObject* object() const noexcept { return arr_; }
    std::size_t dim(int i) const noexcept { return dims_[i]; }
    npy_intp stride(int i) const noexcept { return strides_[i]; }
    std::size_t size() const noexcept {
        std::size_t n = 1;
        for (int i = 0; i < ND; ++i) n *= dim(i);
        return n;
    }
    const char* bytes() const noexcept { return data_; }
    int flags() const noexcept { return flags_; }

    /// The array in logical order through its strides, whatever its layout.
    Strided2<element_t<T>> strided() const noexcept
        requires(ND == 2)
    {
        const int f = flags();
        return {bytes(), dim(0), dim(1), stride(0), stride(1),
                (f & NPY_ARRAY_C_CONTIGUOUS) != 0 && (f & NPY_ARRAY_ALIGNED) != 0};
    }

    /// The elements in row-major order, viewed in place: nothing when the
    /// array is not aligned and contiguous in that order. A 1-D array may be
    /// in either contiguous order; a 2-D or 3-D one only in C order, so that
    /// a Fortran-ordered array is never read as its transpose. An empty
    /// array always passes.
    std::optional<std::span<const element_t<T>>> row_major_view() const noexcept {
        std::size_t n = size();
        if (n == 0) return std::span<const element_t<T>>{};
        const int f = flags();
        const int order = ND == 1 ? (NPY_ARRAY_C_CONTIGUOUS | NPY_ARRAY_F_CONTIGUOUS)
                                  : NPY_ARRAY_C_CONTIGUOUS;
        if (!(f & NPY_ARRAY_ALIGNED) || !(f & order) || bytes() == nullptr) return std::nullopt;
        return std::span<const element_t<T>>{reinterpret_cast<const element_t<T>*>(bytes()), n};
    }

    /// Reads the memory in place; refuses an array that row_major_view()
    /// cannot view with the array layer's own TypeError.
    std::span<const element_t<T>> contiguous() const {
        if (auto v = row_major_view()) return *v;
        throw NotContiguousError{};
    }

    /// Takes the array and reads its layout; a has ND dimensions.
    void reset(PyArrayObject* a) noexcept {
        arr_ = a;
        data_ = static_cast<const char*>(PyArray_DATA(a));
        for (int i = 0; i < ND; ++i) {
            dims_[i] = static_cast<std::size_t>(PyArray_DIMS(a)[i]);
            strides_[i] = PyArray_STRIDES(a)[i];
        }
        flags_ = PyArray_FLAGS(a);
    }

private:
    PyArrayObject* arr_ = nullptr;
    const char* data_ = nullptr;
    std::size_t dims_[ND] = {};
    npy_intp strides_[ND] = {};
    int flags_ = 0;
};

using ArrayF64 = Array<double, 1>;
using ArrayF64_2 = Array<double, 2>;
using ArrayI64 = Array<std::int64_t, 1>;
using ArrayI64_2 = Array<std::int64_t, 2>;
using ArrayI8 = Array<std::int8_t, 1>;
using ArrayBool = Array<bool, 1>;
using ArrayU64 = Array<std::uint64_t, 1>;

// ---------------------------------------------------------------- results

/// A result array: a row-major buffer with its shape (1 to 3 dimensions).
template <class T>
struct NdArray {
    std::vector<element_t<T>> data;
    int nd = 1;
    std::array<npy_intp, 3> shape{0, 0, 0};
};

template <class T>
NdArray<T> array1(std::vector<element_t<T>> data) {
    NdArray<T> a;
    a.shape[0] = static_cast<npy_intp>(data.size());
    a.data = std::move(data);
    return a;
}

template <class T>
NdArray<T> array2(std::vector<element_t<T>> data, std::size_t rows, std::size_t cols) {
    NdArray<T> a;
    a.nd = 2;
    a.shape = {static_cast<npy_intp>(rows), static_cast<npy_intp>(cols), 0};
    a.data = std::move(data);
    return a;
}

template <class T>
NdArray<T> array3(std::vector<element_t<T>> data, std::size_t d0, std::size_t d1, std::size_t d2) {
    NdArray<T> a;
    a.nd = 3;
    a.shape = {static_cast<npy_intp>(d0), static_cast<npy_intp>(d1), static_cast<npy_intp>(d2)};
    a.data = std::move(data);
    return a;
}

/// A Python list result.
template <class T>
struct List {
    std::vector<T> items;
};

/// A result buffer from malloc or calloc, for results that are mostly zeros
/// (calloc hands out untouched zero pages) or too large to value-initialise.
template <class T>
class RawBuffer {
public:
    static RawBuffer zeros(std::size_t count) {
        return RawBuffer(std::calloc(count == 0 ? 1 : count, sizeof(T)), count);
    }
    static RawBuffer uninitialised(std::size_t count) {
        std::size_t bytes;
        if (!checked_mul(count == 0 ? 1 : count, sizeof(T), bytes)) throw std::bad_alloc();
        return RawBuffer(std::malloc(bytes), count);
    }
    RawBuffer(RawBuffer&& o) noexcept : p_(std::exchange(o.p_, nullptr)), n_(o.n_) {}
    RawBuffer& operator=(RawBuffer&&) = delete;
    ~RawBuffer() { std::free(p_); }

    T* data() const noexcept { return p_; }
    std::size_t size() const noexcept { return n_; }
    std::span<T> span() const noexcept { return {p_, n_}; }
    T* release() noexcept { return std::exchange(p_, nullptr); }

private:
    RawBuffer(void* p, std::size_t n) : p_(static_cast<T*>(p)), n_(n) {
        if (p_ == nullptr) throw std::bad_alloc();
    }
    T* p_;
    std::size_t n_;
};

namespace detail {

/// How a result buffer moves into its BufferOwner's inline slot and is freed.
struct OwnerSlot {
    static constexpr std::size_t size = 32;
    void* (*emplace)(void* slot, void* source) noexcept;  // returns the data pointer
    void (*destroy)(void* slot) noexcept;
};

template <class V>
struct VectorSlot {
    static_assert(sizeof(V) <= OwnerSlot::size && alignof(V) <= alignof(std::max_align_t));
    static void* emplace(void* slot, void* source) noexcept {
        return (new (slot) V(std::move(*static_cast<V*>(source))))->data();
    }
    static void destroy(void* slot) noexcept { static_cast<V*>(slot)->~V(); }
    static constexpr OwnerSlot ops{&emplace, &destroy};
};

template <class T>
struct RawSlot {
    static void* emplace(void* slot, void* source) noexcept {
        T* p = static_cast<RawBuffer<T>*>(source)->release();
        std::memcpy(slot, &p, sizeof p);
        return p;
    }
    static void destroy(void* slot) noexcept {
        T* p;
        std::memcpy(&p, slot, sizeof p);
        std::free(p);
    }
    static constexpr OwnerSlot ops{&emplace, &destroy};
};

/// A new writeable C-ordered array of typenum over the buffer in `source`,
/// which moves into a new BufferOwner set as the array's base. On failure
/// the source is left to its caller.
Ref build_array(const OwnerSlot& slot, void* source, std::size_t count, int typenum, int nd,
                const npy_intp* shape, std::size_t itemsize);
Ref text(std::string_view utf8);

}  // namespace detail

inline Ref to_py(Ref r) { return r; }
inline Ref to_py(double v) { return checked(PyFloat_FromDouble(v)); }
inline Ref to_py(bool v) { return Ref::borrow(v ? Py_True : Py_False); }
inline Ref to_py(std::int64_t v) { return checked(PyLong_FromLongLong(v)); }
inline Ref to_py(std::uint64_t v) { return checked(PyLong_FromUnsignedLongLong(v)); }
inline Ref to_py(int v) { return checked(PyLong_FromLong(v)); }
inline Ref to_py(std::uint32_t v) { return checked(PyLong_FromUnsignedLong(v)); }
inline Ref to_py(const std::string& s) { return detail::text(s); }
inline Ref to_py(std::nullopt_t) { return Ref::borrow(Py_None); }

template <class T>
Ref to_py(NdArray<T>&& a) {
    std::size_t expected = 1;
    for (int i = 0; i < a.nd; ++i) expected *= static_cast<std::size_t>(a.shape[i]);
    if (expected != a.data.size()) panic("result buffer does not match its shape");
    using V = std::vector<element_t<T>>;
    return detail::build_array(detail::VectorSlot<V>::ops, &a.data, expected,
                               npy_type_of<T>::value, a.nd, a.shape.data(), sizeof(element_t<T>));
}

/// A 1-D result array over a malloc'd buffer.
template <class T>
Ref to_py(RawBuffer<T>&& b) {
    const npy_intp shape[1] = {static_cast<npy_intp>(b.size())};
    return detail::build_array(detail::RawSlot<T>::ops, &b, b.size(), npy_type_of<T>::value, 1,
                               shape, sizeof(T));
}

template <class T>
Ref to_py(std::optional<T>&& v) {
    if (!v) return Ref::borrow(Py_None);
    return to_py(std::move(*v));
}

template <class T>
Ref to_py(List<T>&& list) {
    Ref out = checked(PyList_New(static_cast<Py_ssize_t>(list.items.size())));
    for (std::size_t i = 0; i < list.items.size(); ++i) {
        Ref item = to_py(std::move(list.items[i]));
        PyList_SET_ITEM(out.get(), static_cast<Py_ssize_t>(i), item.release());
    }
    return out;
}

template <class... Ts>
Ref to_py(std::tuple<Ts...>&& t) {
    Ref out = checked(PyTuple_New(sizeof...(Ts)));
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((PyTuple_SET_ITEM(out.get(), I, to_py(std::move(std::get<I>(t))).release())), ...);
    }(std::make_index_sequence<sizeof...(Ts)>{});
    return out;
}

/// Sets d[key] = value on a result dict.
void dict_set(const Ref& dict, const char* key, Ref value);

// ------------------------------------------------------------- conversion

template <class T>
struct Converter;

namespace detail {
bool convert_double(PyObject* o, double& out);
bool convert_u64(PyObject* o, std::uint64_t& out);
bool convert_i64(PyObject* o, std::int64_t& out);
bool convert_small_unsigned(PyObject* o, unsigned long max, unsigned long& out);
bool convert_text(PyObject* o, std::string_view& out);
bool convert_array(PyObject* o, int typenum, int nd, PyArrayObject*& out);
bool convert_f64_sequence(PyObject* o, std::vector<double>& out);
bool convert_i64_sequence(PyObject* o, std::vector<std::int64_t>& out);
void raise_not_instance(PyObject* o, const char* expected);
}  // namespace detail

template <>
struct Converter<double> {
    static bool convert(PyObject* o, double& out) {
        if (PyFloat_CheckExact(o)) {
            out = PyFloat_AS_DOUBLE(o);
            return true;
        }
        return detail::convert_double(o, out);
    }
};
template <>
struct Converter<std::optional<double>> {
    static bool convert(PyObject* o, std::optional<double>& out) {
        if (o == Py_None) {
            out.reset();
            return true;
        }
        double v;
        if (!Converter<double>::convert(o, v)) return false;
        out = v;
        return true;
    }
};
template <>
struct Converter<std::uint64_t> {
    static bool convert(PyObject* o, std::uint64_t& out) { return detail::convert_u64(o, out); }
};
template <>
struct Converter<std::int64_t> {
    static bool convert(PyObject* o, std::int64_t& out) { return detail::convert_i64(o, out); }
};
template <>
struct Converter<std::uint8_t> {
    static bool convert(PyObject* o, std::uint8_t& out) {
        unsigned long v;
        if (!detail::convert_small_unsigned(o, 0xFFul, v)) return false;
        out = static_cast<std::uint8_t>(v);
        return true;
    }
};
template <>
struct Converter<std::uint32_t> {
    static bool convert(PyObject* o, std::uint32_t& out) {
        unsigned long v;
        if (!detail::convert_small_unsigned(o, 0xFFFFFFFFul, v)) return false;
        out = static_cast<std::uint32_t>(v);
        return true;
    }
};
template <>
struct Converter<std::string_view> {
    static bool convert(PyObject* o, std::string_view& out) { return detail::convert_text(o, out); }
};
template <>
struct Converter<std::vector<double>> {
    static bool convert(PyObject* o, std::vector<double>& out) {
        return detail::convert_f64_sequence(o, out);
    }
};
template <>
struct Converter<std::vector<std::int64_t>> {
    static bool convert(PyObject* o, std::vector<std::int64_t>& out) {
        return detail::convert_i64_sequence(o, out);
    }
};
template <class T, int ND>
struct Converter<Array<T, ND>> {
    static bool convert(PyObject* o, Array<T, ND>& out) {
        PyArrayObject* a;
        if (!detail::convert_array(o, npy_type_of<T>::value, ND, a)) return false;
        out.reset(a);
        return true;
    }
};

// ---------------------------------------------------------- declarations

/// One Python function: its name, text signature "(a, b=1.5)", docstring
/// body and, after registration, the method record and keyword table.
struct FunctionSpec {
    const char* name;
    std::string_view signature;
    std::string_view doc_body;
    PyCFunction impl = nullptr;
    int flags = 0;

    // Filled once at registration from the signature.
    std::string doc;
    PyMethodDef method{};
    std::size_t n_params = 0;
    std::size_t n_required = 0;
    std::string_view names[max_params]{};
    PyObject* keywords[max_params]{};  // interned names
    PyObject* defaults[max_params]{};  // default objects, or null
};

std::vector<FunctionSpec*>& function_registry();
bool add_to_registry(FunctionSpec& spec) noexcept;

/// Prepares a spec (parses its signature, builds its docstring) and creates
/// the builtin bound to the module. Throws on failure.
Ref make_function(FunctionSpec& spec, PyObject* module, PyObject* module_name);

namespace detail {

template <class F>
struct fn_traits;
template <class R, class... A>
struct fn_traits<R (*)(A...)> {
    using result = R;
    using args = std::tuple<std::remove_cvref_t<A>...>;
    static constexpr std::size_t arity = sizeof...(A);
};

bool bind_arguments(const FunctionSpec& spec, PyObject* const* args, Py_ssize_t nargs,
                    PyObject* kwnames, PyObject** slots);
void add_note(std::string_view param);
void raise_current() noexcept;

/// The error-translation boundary: every C++ failure becomes a Python
/// exception here, and nothing escapes.
template <class F>
PyObject* boundary(F&& body) noexcept {
    try {
        return body();
    } catch (...) {
        raise_current();
        return nullptr;
    }
}

template <auto Fn, std::size_t... I>
PyObject* convert_and_call(const FunctionSpec& spec, PyObject* const* slots,
                           std::index_sequence<I...>) {
    using traits = fn_traits<decltype(Fn)>;
    typename traits::args converted{};
    bool ok = true;
    (void)((ok = Converter<std::tuple_element_t<I, typename traits::args>>::convert(
                slots[I], std::get<I>(converted)),
            ok ? true : (add_note(spec.names[I]), false)) &&
           ...);
    if (!ok) return nullptr;
    return to_py(std::apply(Fn, std::move(converted))).release();
}

template <FunctionSpec& S, auto Fn>
PyObject* bind_and_call(PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    constexpr std::size_t N = fn_traits<decltype(Fn)>::arity;
    PyObject* slots[N == 0 ? 1 : N];
    if (!bind_arguments(S, args, nargs, kwnames, slots)) return nullptr;
    return convert_and_call<Fn>(S, slots, std::make_index_sequence<N>{});
}

}  // namespace detail

template <FunctionSpec& S, auto Fn>
PyObject* trampoline(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) noexcept {
    // Binding allocates only to word an error, and that may fail too.
    return detail::boundary([=] { return detail::bind_and_call<S, Fn>(args, nargs, kwnames); });
}

template <FunctionSpec& S, auto Fn>
PyObject* trampoline_noargs(PyObject*, PyObject*) noexcept {
    return detail::boundary([&] { return to_py(Fn()).release(); });
}

}  // namespace oqe

/// Declares the Python function `pyname`, implemented by the C++ function
/// `wrapper` whose parameters, in order, are the signature's parameters.
/// The signature is read at compile time: a malformed one, a repeated name,
/// more than max_params parameters or a count that differs from the
/// wrapper's do not compile.
#define OQE_FUNCTION(pyname, signature, wrapper, doc)                                               \
    static_assert(::oqe::parse_signature(signature).count ==                                     \
                      ::oqe::detail::fn_traits<decltype(&wrapper)>::arity,                          \
                  "text signature and wrapper disagree on the parameter count");                 \
    namespace oqe_specs {                                                                        \
    ::oqe::FunctionSpec pyname##_spec{#pyname, signature, doc};                                   \
    }                                                                                            \
    static const bool pyname##_registered = [] {                                                 \
        oqe_specs::pyname##_spec.impl = reinterpret_cast<PyCFunction>(                           \
            reinterpret_cast<void (*)()>(&::oqe::trampoline<oqe_specs::pyname##_spec, &wrapper>));  \
        oqe_specs::pyname##_spec.flags = METH_FASTCALL | METH_KEYWORDS;                          \
        return ::oqe::add_to_registry(oqe_specs::pyname##_spec);                                 \
    }()

/// Declares a Python function that takes no arguments at all.
#define OQE_FUNCTION_NOARGS(pyname, wrapper, doc)                                                    \
    namespace oqe_specs {                                                                        \
    ::oqe::FunctionSpec pyname##_spec{#pyname, "()", doc};                                        \
    }                                                                                            \
    static const bool pyname##_registered = [] {                                                 \
        oqe_specs::pyname##_spec.impl =                                                          \
            &::oqe::trampoline_noargs<oqe_specs::pyname##_spec, &wrapper>;                          \
        oqe_specs::pyname##_spec.flags = METH_NOARGS;                                            \
        return ::oqe::add_to_registry(oqe_specs::pyname##_spec);                                 \
    }()
