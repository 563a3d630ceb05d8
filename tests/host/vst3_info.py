#!/usr/bin/env python3
"""Prints what a VST3 plug-in tells a host about each of its classes, as a host's scan
reads it: "category | name | vendor | version", one line a class.

    vst3_info.py PATH/TO/Plugin.so

It loads the binary, calls its ModuleEntry and GetPluginFactory, and asks the factory for
IPluginFactory2 (getClassInfo2), as the VST3 SDK defines them for Linux: C++ virtual
methods with `this` first, interface ids as their sixteen bytes in big-endian order, and
kResultOk = 0. Nothing is instantiated and no window is opened."""

import ctypes
import sys

IID_IPluginFactory2 = bytes.fromhex("0007B650F24B4C0BA464EDB9F00B2ABB")
K_RESULT_OK = 0


class PClassInfo2(ctypes.Structure):
    _fields_ = [
        ("cid", ctypes.c_char * 16),
        ("cardinality", ctypes.c_int32),
        ("category", ctypes.c_char * 32),
        ("name", ctypes.c_char * 64),
        ("classFlags", ctypes.c_uint32),
        ("subCategories", ctypes.c_char * 128),
        ("vendor", ctypes.c_char * 64),
        ("version", ctypes.c_char * 64),
        ("sdkVersion", ctypes.c_char * 64),
    ]


def method(interface, index, restype, *argtypes):
    """The index-th virtual method of a C++ interface pointer, bound to it."""
    vtable = ctypes.cast(interface, ctypes.POINTER(ctypes.POINTER(ctypes.c_void_p)))[0]
    function = ctypes.CFUNCTYPE(restype, ctypes.c_void_p, *argtypes)(vtable[index])
    return lambda *args: function(interface, *args)


def main(path):
    library = ctypes.CDLL(path)
    library.ModuleEntry.argtypes = [ctypes.c_void_p]
    library.ModuleEntry.restype = ctypes.c_bool
    library.ModuleExit.restype = ctypes.c_bool
    library.GetPluginFactory.restype = ctypes.c_void_p

    if not library.ModuleEntry(library._handle):
        sys.exit(f"{path}: ModuleEntry failed")

    factory = library.GetPluginFactory()
    if not factory:
        sys.exit(f"{path}: GetPluginFactory returned nothing")

    # FUnknown: queryInterface, addRef, release; IPluginFactory: getFactoryInfo,
    # countClasses, getClassInfo, createInstance; IPluginFactory2: getClassInfo2.
    factory2 = ctypes.c_void_p()
    query = method(factory, 0, ctypes.c_int32, ctypes.c_char_p, ctypes.POINTER(ctypes.c_void_p))
    if query(IID_IPluginFactory2, ctypes.byref(factory2)) != K_RESULT_OK or not factory2:
        sys.exit(f"{path}: the factory is not an IPluginFactory2")

    count = method(factory2.value, 4, ctypes.c_int32)()
    get_info2 = method(factory2.value, 7, ctypes.c_int32, ctypes.c_int32, ctypes.POINTER(PClassInfo2))
    for index in range(count):
        info = PClassInfo2()
        if get_info2(index, ctypes.byref(info)) != K_RESULT_OK:
            sys.exit(f"{path}: getClassInfo2 ({index}) failed")
        fields = (info.category, info.name, info.vendor, info.version)
        print(" | ".join(field.decode("utf-8", "replace") for field in fields))

    method(factory2.value, 2, ctypes.c_uint32)()
    method(factory, 2, ctypes.c_uint32)()
    library.ModuleExit()


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    main(sys.argv[1])
