/*
 * holders.h --
 *
 *	Small RAII holders for Tcl resources, so that references and dynamic
 *	strings are released on every path out of a function.
 */
#ifndef DREMLIN_HOLDERS_H
#define DREMLIN_HOLDERS_H

#include <tcl.h>

#include <utility>

namespace dremlin {

/* Owns one reference to a Tcl object (or nothing). */
class ObjRef {
public:
    ObjRef() = default;
    explicit ObjRef(Tcl_Obj *obj) : obj_(obj) { if (obj_) Tcl_IncrRefCount(obj_); }
    ObjRef(const ObjRef &other) : ObjRef(other.obj_) {}
    ObjRef(ObjRef &&other) noexcept : obj_(other.obj_) { other.obj_ = nullptr; }
    ObjRef &operator=(ObjRef other) noexcept { std::swap(obj_, other.obj_); return *this; }
    ~ObjRef() { if (obj_) Tcl_DecrRefCount(obj_); }

    Tcl_Obj *get() const { return obj_; }
    Tcl_Obj *operator->() const { return obj_; }
    explicit operator bool() const { return obj_ != nullptr; }

    /* Gives up the reference without dropping it; the caller now owns it. */
    Tcl_Obj *release() { Tcl_Obj *obj = obj_; obj_ = nullptr; return obj; }

private:
    Tcl_Obj *obj_ = nullptr;
};

/* A Tcl_DString that is initialised on construction and freed on exit. */
class DString {
public:
    DString() { Tcl_DStringInit(&ds_); }
    DString(const DString &) = delete;
    DString &operator=(const DString &) = delete;
    ~DString() { Tcl_DStringFree(&ds_); }

    Tcl_DString *get() { return &ds_; }
    const char *value() const { return Tcl_DStringValue(&ds_); }
    int length() const { return Tcl_DStringLength(&ds_); }
    void append(const char *text, int length = -1) { Tcl_DStringAppend(&ds_, text, length); }
    void setLength(int length) { Tcl_DStringSetLength(&ds_, length); }

private:
    Tcl_DString ds_;
};

} // namespace dremlin

#endif /* DREMLIN_HOLDERS_H */
