// The texts the brimle program prints.  Nearly all begin with CR LF; the console
// shows each up to its first '$'.
#pragma once

namespace brimle::dos::text {

#ifndef BRIMLE_VERSION
#error "BRIMLE_VERSION is the project's version, given by the build"
#endif

// BRIMLE_VERSION has to expand to a quoted literal, since the compiler joins it to its neighbours:
// "1.0" would give "BRIMLE 1.0 - extracts...", while a bare 1.0 would not compile. A '$' inside it
// would cut the banner there.
inline constexpr char kBanner[] = "\r\nBRIMLE " BRIMLE_VERSION " - extracts the files of PUX archives\r\n";

// The pieces join into one string, so each line must carry its own CR LF. A '$' anywhere would
// hide the rest, license notice included. The last line is left open for the text that follows.
inline constexpr char kUsage[] =
    "\r\nUsage:  BRIMLE <archive name> [/o] [/q] [/g<password>] [<path>]\r\n"
    "Where:\r\n"
    "      <archive name> is the name of the compressed archive file\r\n"
    "      <path> is the location to put the extracted files\r\n"
    "      /o = Overwrite existing files when extracting\r\n"
    "      /q = Quiet, do not display messages\r\n"
    "      /g<password> = use password on Garbled archive\r\n"
    "\r\n"
    "Please refer to the PUX program and documentation for more information.\r\n"
    "\r\n"
    "BRIMLE is free software under the MIT license: anyone may use, copy,\r\n"
    "change, merge, publish, pass on, sublicense and sell it, alone or in\r\n"
    "a self-extracting archive, if this notice goes with every copy.\r\n"
    "\r\n"
    "It comes with no warranty of any kind, and its authors are not liable\r\n"
    "for any claim or damage that arises from it or its use.\r\n"
    "Copyright (c) the BRIMLE developers; the license is in LICENSE.";

inline constexpr char kContact[] =
    "\r\n\r\nReport problems with BRIMLE " BRIMLE_VERSION " to the issue tracker named in its README.\r\n";

inline constexpr char kNotEnoughMemory[] = "\r\nNot enough memory\r\n";
inline constexpr char kFormatError[] = "\r\nFormat error - extra characters on command line - ignored\r\n";
inline constexpr char kCannotOpenArchive[] = "\r\nUnable to open compressed file\r\n";
inline constexpr char kUnsupportedData[] = "\r\nThe compressed file contains unsupported data types.\r\n";
inline constexpr char kProblem[] = "\r\nThere is a problem with the compressed file\r\n";
// Behind kProblem, which closes its own line, the opening CR LF shows as a blank line.
inline constexpr char kAdvice[] = "\r\nYou should use the full PUX program to read this file\r\n";
// Left open, with a trailing space, so that the file's path lands on the same line.
inline constexpr char kExtractingFile[] = "\r\n      Extracting file: ";
inline constexpr char kExtractingInfo[] = "\r\nExtracting ";
inline constexpr char kExtractingInfoIndented[] = "\r\n   Extracting ";
inline constexpr char kCrcFailed[] = "\r\n     Error - This file failed CRC check.\r\n";
inline constexpr char kFileExists[] = "\r\nFile already exists: ";
// Opens with CR LF because kFileExists and the path behind it leave their line unfinished.
inline constexpr char kOverwriteQuestion[] = "\r\nDo you want to overwrite it (Y or N) ? ";
// Has no opening CR LF: it counts on the Enter that ended the previous answer to have begun a new
// line.
inline constexpr char kRespondYesNo[] = "              Please respond Y or N  ? ";
inline constexpr char kCannotRead[] = "\r\nUnable to read compressed file\r\n";
inline constexpr char kCannotWrite[] = "\r\nUnable to write to data file.\r\n";
inline constexpr char kCannotCreate[] = "\r\nUnable to create file: ";
// The reports of damaged LZW data, printed when a member's bytes are all out.
inline constexpr char kBadCode[] = "\r\nDecompression errors: invalid, damaged or encrypted file.";
inline constexpr char kBadWidth[] = "\r\nFile is compressed using more bits than I can handle.";
// Ends without CR LF, so the next text must open its own line, as kCrcFailed does.
inline constexpr char kInvalidFile[] = "\r\n   Invalid, damaged or encrypted file.";

}  // namespace brimle::dos::text
