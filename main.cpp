// The brimle program: extracts the files of a PUX archive.
#include "driver/driver.h"
#include "host/host.h"

int main(int argc, char** argv) {
  brimle::host::prepareProcess();
  brimle::host::setArguments(argc, argv);
  return brimle::driver::runProgram();
}
