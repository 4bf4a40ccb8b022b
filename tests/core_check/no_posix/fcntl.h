// Stands first on the include path of the C API core's check build: the
// core and the layers below it include no operating system header.
#error "<fcntl.h> reached from the C API's memory core"
