// SPDX-License-Identifier: GPL-3.0-or-later
// The causes a failed job is told with.
#include "services/job_failures.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <csignal>

#include "support/files.hpp"
#include "support/scratch_folder.hpp"

namespace ulvex::services {
namespace {

namespace fs = std::filesystem;
using testing_support::ScratchFolder;
using testing_support::write_file;

// Checks the Italian texts that tell the operator why a job failed or cannot begin. Each function
// tested turns plain facts into text: a program's outcome with the file's name and size, the state
// of a file to send, or the list of cut lines. No encoder is run, so outcomes and cut lines are
// written by hand and the sentences compared; only the test of unusable files needs real ones on
// disk.
TEST(JobFailures, TheScratchNamesInAnyLetterCase) {
    for (const char* name : {"FORMAT.DEF", "format.def", "Encode.Bat", "UPLOAD.$$$", "upload.$$$"})
        EXPECT_TRUE(is_scratch_name(name)) << name;
    // Near misses: a shortened extension, no extension, a longer stem, and a scratch stem with
    // another extension. The whole name has to match, not its beginning.
    for (const char* name : {"FORMAT.DE", "FORMAT", "ENCODE.BA", "UPLOAD.UPL", "A.TXT", "FORMATS.DEF"})
        EXPECT_FALSE(is_scratch_name(name)) << name;
}

TEST(JobFailures, AnEncoderFailureIsToldWithItsOwnCause) {
    using O = platform::ProgramOutcome;
    // The outcome alone does not decide the advice. Exit code 8 with exactly kLargestSendableFile
    // bytes advises larger parts, while one byte more says that the file is too large for any part
    // size. Exit code 2 blames the name for TEST.UPL but not for A.TXT.
    struct Case {
        O outcome;
        const char* name;
        std::uint64_t size;
        const char* what;
        const char* advice;
    };
    // Fields an outcome leaves out keep their defaults, so the first case is a program that never
    // started and the last one that ended with code 0. The last is still a failure, because
    // nothing was produced.
    const Case cases[] = {
        {O{}, "A.TXT", 10, "7PLUS non si puo' avviare: il file A.TXT non e' stato diviso !",
         "Nessun messaggio e' stato inviato: controlla 7PLUS e ripeti il lavoro"},
        {O{.started = true, .signal = SIGKILL}, "A.TXT", 10,
         "7PLUS e' stato interrotto (segnale 9) mentre divideva il file A.TXT !",
         "Nessun messaggio e' stato inviato: controlla 7PLUS e ripeti il lavoro"},
        {O{.started = true, .signal = SIGXFSZ}, "A.TXT", 10,
         "7PLUS e' stato interrotto (segnale 25) mentre divideva il file A.TXT !",
         "File troppo grande per il limite di dimensione dei file (ulimit -f)"},
        {O{.started = true, .exit_code = 8}, "A.TXT", kLargestSendableFile,
         "7PLUS non e' riuscito a dividere il file A.TXT (codice di uscita 8) !",
         "Piu' di 255 parti: scegli una dimensione delle parti piu' grande"},
        {O{.started = true, .exit_code = 8}, "A.TXT", kLargestSendableFile + 1,
         "7PLUS non e' riuscito a dividere il file A.TXT (codice di uscita 8) !",
         "File troppo grande: 7PLUS divide al massimo 8094720 byte (255 parti da 512 righe)"},
        {O{.started = true, .exit_code = 20}, "A.TXT", 0,
         "7PLUS non e' riuscito a dividere il file A.TXT (codice di uscita 20) !",
         "Il file e' vuoto: non c'e' niente da spedire"},
        {O{.started = true, .exit_code = 1}, "A.TXT", 10,
         "7PLUS non e' riuscito a dividere il file A.TXT (codice di uscita 1) !",
         "Errore di scrittura: controlla lo spazio libero nella directory di lavoro"},
        {O{.started = true, .exit_code = 2}, "TEST.UPL", 10,
         "7PLUS non e' riuscito a dividere il file TEST.UPL (codice di uscita 2) !",
         "7PLUS scrive la sua uscita con questo nome: rinomina il file e riprova"},
        {O{.started = true, .exit_code = 2}, "A.TXT", 10,
         "7PLUS non e' riuscito a dividere il file A.TXT (codice di uscita 2) !",
         "Nessun messaggio e' stato inviato: controlla 7PLUS e ripeti il lavoro"},
        {O{.started = true}, "A.TXT", 10,
         "7PLUS non ha prodotto niente per il file A.TXT (codice di uscita 0) !",
         "Nessun messaggio e' stato inviato: controlla 7PLUS e ripeti il lavoro"},
    };
    for (const Case& c : cases) {
        const FailureText told = encoder_failure(c.name, c.outcome, c.size);
        EXPECT_EQ(told.what, c.what);
        EXPECT_EQ(told.advice, c.advice) << c.what;
    }
    // Written out as a number because a text above contains it: 255 parts of 512 lines with 62
    // bytes each are 8094720.
    EXPECT_EQ(kLargestSendableFile, 8094720u);
}

TEST(JobFailures, AFileThatCannotBeSentIsToldBeforeTheJobBegins) {
    ScratchFolder scratch;
    write_file(scratch / "a.txt", "data");
    ::mkfifo((scratch / "pipe").c_str(), 0600);
    fs::create_directory(scratch / "folder");

    EXPECT_EQ(unusable_file("A.TXT", SentFile(scratch / "a.txt"), false), std::nullopt);
    // Not there: the missing-file recovery says so.
    EXPECT_EQ(unusable_file("B.TXT", SentFile(scratch / "b.txt"), false), std::nullopt);

    // The file behind the name is the same a.txt that was accepted above, so the refusal cannot
    // come from the file itself.
    const auto scratch_named = unusable_file("FORMAT.DEF", SentFile(scratch / "a.txt"), true);
    ASSERT_TRUE(scratch_named);
    EXPECT_EQ(scratch_named->what, "Il file FORMAT.DEF ha il nome di un file di lavoro di Ulvex !");

    for (const char* name : {"pipe", "folder"}) {
        // Nobody writes to the pipe, and an ordinary blocking open for reading would wait here
        // without end, before unusable_file is even called.
        const SentFile file(scratch / name);  // never waits for a writer
        const auto told = unusable_file("X", file, false);
        ASSERT_TRUE(told) << name;
        EXPECT_NE(told->what.find("non e' un file normale"), Text::npos) << told->what;
    }

    if (::geteuid() != 0) {  // the superuser reads any file
        ::chmod((scratch / "a.txt").c_str(), 0);
        // Built anew after the mode was changed, so that it meets the file as unreadable; those
        // made earlier saw it readable.
        const auto told = unusable_file("A.TXT", SentFile(scratch / "a.txt"), false);
        ASSERT_TRUE(told);
        EXPECT_EQ(told->what, "Il file A.TXT non si puo' leggere (permesso negato) !");
    }
}

TEST(JobFailures, ACutLineIsToldByItsPartItsLineAndWhatMadeIt) {
    // Each entry gives part, line, cause, the first three characters as they stand, and the offset
    // in the file. The offset matters only for file_bytes: 12400 is 200 * 62, the start of a code
    // line's block.
    const std::vector<CutLine> lines = {
        {1, 9, CutLine::Cause::file_name, "/EX", 0},
        {3, 17, CutLine::Cause::file_bytes, "/eX", 12400},
        {4, 6, CutLine::Cause::other, "/ex", 0},
    };
    // The second argument is the total number of parts, the "di 5" of the texts. Each cut line
    // gets its own text, in the order given, and the one of cause other ends without advice.
    const auto told = cut_line_problems(lines, 5);
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(
        told[0],
        "Nella parte 1 di 5 la riga 9 comincia con '/EX', che per la BBS chiude il messaggio: lo fa il nome "
        "del file; dai al file un altro nome");
    EXPECT_EQ(
        told[1],
        "Nella parte 3 di 5 la riga 17 comincia con '/eX', che per la BBS chiude il messaggio: lo fanno i "
        "byte del file dal byte 12400; ricomprimi il file, per esempio in un nuovo archivio");
    EXPECT_EQ(told[2], "Nella parte 4 di 5 la riga 6 comincia con '/ex', che per la BBS chiude il messaggio");
}

}  // namespace
}  // namespace ulvex::services
