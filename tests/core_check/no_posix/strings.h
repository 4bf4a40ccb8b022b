// Stands first on the include path of the C API core's check build: the
// core and the layers below it include no operating system header.  The C
// library's <string.h> brings <strings.h> along; only a direct include of it
// stops the compile.
#ifndef _STRING_H
#error "<strings.h> reached from the C API's memory core"
#else
#include_next <strings.h>
#endif
