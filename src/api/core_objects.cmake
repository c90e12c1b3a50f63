# libgrp2bmp is made of grpcore's own objects: grpcore is built position-
# independent, for the shared library, and with every symbol hidden, so
# that the shared library exports its C functions alone (a program linking
# grpcore statically, as grp2bmp does, is built the same). grptool links the
# library's static form, whose core objects are these: the core is compiled
# once and linked once into each program, whichever of the two archives
# holding its objects a symbol is found in first. On Windows neither
# property makes a difference (a DLL exports what its module-definition
# file lists, and code is not made position-independent). Included from
# src/, where the code page 932 tables are generated.
set_target_properties(grpcore PROPERTIES POSITION_INDEPENDENT_CODE ON
                      CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
