// Must not compile: the core check's include folder stops <unistd.h>.
#include <unistd.h>
