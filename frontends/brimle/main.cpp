// The brimle program: extracts the files of a PUX archive as the DOS
// extractor did.
#include "frontends/brimle/program.h"
#include "host/host.h"

int main(int argc, char** argv) {
  brimle::host::prepareProcess();
  brimle::host::setArguments(argc, argv);
  return brimle::dos::runProgram();
}
