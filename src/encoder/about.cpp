// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/about.hpp"

#include "platform/toolkit/version.hpp"

namespace ulvex::encoder {

// Builds the texts the encoder prints about itself, with nothing read at run time and no state
// kept. The release number has a single source, platform::kRelease, which is copied into a new
// string here and reaches the banner through this call, so a new release changes both at once. The
// usage text stands apart: it is one fixed literal that takes in neither the version nor
// kProgramName.
std::string version() { return platform::kRelease; }

// The result already ends in a line feed, so a caller that adds its own gets an empty line after
// it.
std::string banner() {
    // The first operand has to be a std::string: kProgramName is a plain pointer, and a pointer
    // and a literal cannot be joined with +. From there the chain runs left to right, each +
    // working on the string made so far.
    return std::string(kProgramName) + " " + version() + ", the 7PLUS encoder of Ulvex\n";
}

// The text holds percent signs, among them %p and %n, so it must be written out as plain data and
// never handed to a printf function as its format. The program's name is spelled out in it, so a
// change to kProgramName has to be repeated here by hand.
std::string usage() {
    // Neighbouring literals are joined into one, so each line needs its own \n or it runs into the
    // next. The figures follow from the code line format: a line carries 62 bytes of FILE, so 82
    // lines give 82 * 62 = 5084 bytes; line numbers are kept modulo 512, hence at most 512 lines
    // in a part; and 255 is FF, the highest part number that fits the two hex digits of a stop
    // line. A change to the format must be carried over to this text.
    return "Usage: ulvex-7plus FILE [-sb SIZE] [-tb TEMPLATE] [-t TEXT] [-p] [-y] [-j]\n"
           "                   [--dos-names]\n"
           "       ulvex-7plus --decode [--list] [--output DIR] [--force] FILE...\n"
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
           "With --decode, rebuilds the files whose parts the FILEs hold (\"-\": standard\n"
           "input): messages as a BBS delivered them, .upl files, single parts, mail or\n"
           "news dumps with the parts of many files; everything around a part is passed\n"
           "over; in any order, with duplicates, with CR LF, LF or CR line ends. Headers\n"
           "of other 7PLUS programs are read too (any version text; part 1 with or\n"
           "without its long-name line), and a header or stop line with one byte damaged\n"
           "is put right. Parts are put together only when name, size, cut and time\n"
           "agree; parts of different files are never combined. Each file is rebuilt\n"
           "byte for byte, with its modification time, in DIR (--output; default the\n"
           "current folder; made when missing), under the long name of part 1 or else\n"
           "the header's name in lower case, made safe: control characters, '/' and '\\'\n"
           "become '_', and so does a leading dot; a code page 437 name becomes UTF-8.\n"
           "A file with a part missing or a line damaged is not written; every problem\n"
           "is named by part and line (\"part 2 of 9 missing\", \"part 3 of 9, line 17\n"
           "damaged\"; lines count the code lines of a part from 1). A file gets its\n"
           "name only when it is whole and on the disk; an existing one is never\n"
           "replaced unless --force is given (then the entry itself is replaced, never\n"
           "what a link points to). --list writes nothing and prints, for each file,\n"
           "its name, size, parts, and the parts there and missing. A line for every\n"
           "file goes to standard output when it was rebuilt, to standard error when\n"
           "not. Exit status: 0 every file rebuilt (--list: every file complete); 1\n"
           "parts missing or damaged, parts of different files, no part found, or a\n"
           "read or write error; 2 a file of that name is there already, or a command\n"
           "line that cannot be carried out (an unknown option, no FILE, an output\n"
           "folder that cannot be made or used).\n";
}

}  // namespace ulvex::encoder
