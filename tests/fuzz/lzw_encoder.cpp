// The LZW tests' code-stream encoder, built into this test program too, so
// the fault and resource tests can make members of methods 8 and 9.
#include "../lzw/lzw_test_util.cpp"  // NOLINT(bugprone-suspicious-include)
