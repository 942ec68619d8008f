// NumPy's C API, built against NumPy >= 2 headers with a 1.x target so that
// one binary runs under both. The table pointer is filled lazily by
// binding.cpp on the first array conversion or array result.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#ifndef NPY_NO_DEPRECATED_API
#define NPY_NO_DEPRECATED_API NPY_1_22_API_VERSION
#endif
#ifndef NPY_TARGET_VERSION
#define NPY_TARGET_VERSION NPY_1_22_API_VERSION
#endif
#define PY_ARRAY_UNIQUE_SYMBOL oqe_numpy_api
#ifndef OQE_NUMPY_API_OWNER
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>
