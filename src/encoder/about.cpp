// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/about.hpp"

#ifndef ULVEX_VERSION
#define ULVEX_VERSION "unknown"
#endif

namespace ulvex::encoder {

std::string version() { return ULVEX_VERSION; }

std::string banner() {
    return std::string(kProgramName) + " " + version() + ", the 7PLUS encoder of Ulvex\n";
}

std::string usage() {
    return "Usage: ulvex-7plus FILE [-sb SIZE] [-tb TEMPLATE] [-t TEXT] [-p] [-y] [-j]\n"
           "       ulvex-7plus --decode [--output DIR] [--force] FILE...\n"
           "       ulvex-7plus --help | --version\n"
           "\n"
           "Encodes FILE in the 7PLUS format and writes all its parts, one after the\n"
           "other, to NAME.upl in the current folder (NAME is FILE's name in its short\n"
           "DOS form, in lower case). FILE is found without regard to letter case; '\\'\n"
           "and '/' both separate folders. Ulvex runs it as\n"
           "    7PLUS FILE -t /ex -y -j -p -sb SIZE -tb format.def >> nul\n"
           "\n"
           "Options (their names in any letter case):\n"
           "  -sb SIZE      part size: about SIZE bytes of encoded text per part\n"
           "                (6000 gives 82 lines, 5084 bytes of FILE, per part; without\n"
           "                it 138 lines; at most 512 lines; a SIZE above 57438 asks for\n"
           "                a number of parts instead)\n"
           "  -tb TEMPLATE  lines to write before every part (the @@top section) and\n"
           "                after it (@@bottom), with the markers %p, %q, %O, %o, %n, %N\n"
           "  -t TEXT       a line TEXT after every part, instead of the @@bottom section\n"
           "  -p            lines end with CR alone (without it: CR LF)\n"
           "  -y, -j        accepted for compatibility: an existing NAME.upl is always\n"
           "                replaced, and all parts always go into that one file\n"
           "  --dos-names   FILE's name goes into the parts in code page 437, as DOS\n"
           "                names are ('_' for what the code page cannot hold); without\n"
           "                it the name's bytes go in as they are\n"
           "  --help        shows this text\n"
           "  --version     shows the version\n"
           "\n"
           "Messages go to standard output. Exit status: 0 encoded; 1 a read or write\n"
           "error; 2 FILE or TEMPLATE missing or unreadable, or a command line that\n"
           "cannot be carried out; 8 more than 255 parts would be needed; 20 FILE is\n"
           "empty. A failed run leaves an existing NAME.upl as it was.\n"
           "\n"
           "With --decode, rebuilds the files whose parts the FILEs hold: messages as a\n"
           "BBS delivered them (mail headers and other text around the part are passed\n"
           "over), .upl files with several parts, single parts; in any order, with\n"
           "duplicates, with CR LF, LF or CR line ends. Each file is rebuilt byte for\n"
           "byte under its original name, with its original modification time, in DIR\n"
           "(--output; default the current folder). A file with a part missing or a\n"
           "line damaged is not written; every problem is named by part and line\n"
           "(\"part 2 of 9 missing\", \"part 3 of 9, line 17 damaged\"; lines count the\n"
           "code lines of a part from 1). An existing file is never replaced unless\n"
           "--force is given (then the entry itself is replaced, never what a link\n"
           "points to). A line for every file goes to standard output when it was\n"
           "rebuilt, to standard error when not. Exit status: 0 all rebuilt; 1 parts\n"
           "missing or damaged, no part found, or a read or write error; 2 a file is\n"
           "there already, or a command line that cannot be carried out.\n";
}

}  // namespace ulvex::encoder
