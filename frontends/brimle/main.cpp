// The brimle program: extracts the files of a PUX archive as the DOS
// extractor did.
#include <cstddef>
#include <cstdlib>

#include "frontends/brimle/program.h"
#include "host/host.h"

// The deleting destructors of the classes with virtual destructors refer to
// operator delete, though the program never deletes anything (its objects
// live in static storage).  Defined here, it keeps the program free of the
// C++ library.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

int main(int argc, char** argv) {
  brimle::host::prepareProcess();
  brimle::host::setArguments(argc, argv);
  return brimle::dos::runProgram();
}
