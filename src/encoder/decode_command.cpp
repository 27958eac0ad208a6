// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/decode_command.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <utility>

#include "encoder/about.hpp"
#include "encoder/decoder_files.hpp"
#include "encoder/decoder_io.hpp"
#include "encoder/decoder_names.hpp"
#include "encoder/naming.hpp"
#include "encoder/receiving.hpp"
#include "platform/toolkit/fd.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::encoder {

namespace {

constexpr const char* kMe = "ulvex-7plus: ";
constexpr const char* kUsage =
    "Usage: ulvex-7plus --decode [--list] [--output DIR] [--force] FILE...\n"
    "'ulvex-7plus --help' tells more.\n";

// Filled by run_decode from the command line and then moved into Reception. The files keep the
// order of the words, and an output of "." makes the messages leave the folder out.
struct DecodeOptions {
    std::vector<std::string> files;
    std::string output = ".";
    bool force = false;
    bool list = false;
};

using namespace files;

// ---- Reports, corrections and kept data ---------------------------------------

constexpr std::string_view kIndexMagic = "7PLUS-index\n";
constexpr std::size_t kMaxBlockLines = 20000;  // a correction file is far shorter

// The text blocks (" go_text." to " stop_text.") of the inputs, where error
// reports and correction files travel, and the inputs that are an index.
class TextFinder {
public:
    // The lines from the " go_text." line on, with that line and the " stop_text." line included.
    // A block cut off at the end of its input or by another " go_text." has no stop line, so the
    // readers of corrections and reports have to cope with one that breaks off.
    struct Block {
        std::string input;
        std::vector<std::string> lines;
    };
    struct IndexInput {
        std::string input;
        std::string bytes;
    };
    // Clears what belongs to one input. The open block needs no reset here, because end_input has
    // already closed it; so begin_input, feed and end_input must be called in that order for each
    // input.
    void begin_input(const std::string& name) {
        name_ = name;
        start_.clear();
        is_index_ = false;
        splitter_ = LineSplitter();
    }
    void feed(const char* p, std::size_t n) {
        // The first bytes are gathered across calls, since a read may deliver fewer bytes than the
        // magic has. Once start_ is as long as the magic, this test costs later chunks nothing
        // more.
        if (start_.size() < kIndexMagic.size()) {
            start_.append(p, std::min(n, kIndexMagic.size() - start_.size()));
            if (start_ == kIndexMagic) {
                is_index_ = true;
                indexes.push_back({name_, {}});
            }
        }
        // An index goes whole to `indexes` and past the line splitter, so it yields no text
        // blocks.
        if (is_index_) {
            // The size is looked at before the append: the chunk that crosses 1 MiB is still taken
            // whole, and what follows it is dropped.
            if (indexes.back().bytes.size() < (1u << 20)) indexes.back().bytes.append(p, n);
            return;
        }
        splitter_.feed(p, n, [this](std::string_view l) { line(l); });
    }
    void end_input() {
        // Hands over a last line that has no line end, so that it gets into its block before the
        // block is closed.
        splitter_.finish([this](std::string_view l) { line(l); });
        // A block without its stop line is passed on as well; whether it is still of use is
        // settled when read_texts parses it.
        if (open_) blocks.push_back(std::move(*open_));
        open_.reset();
    }
    std::vector<Block> blocks;
    std::vector<IndexInput> indexes;

private:
    void line(std::string_view l) {
        if (l.substr(0, 9) == " go_text.") {
            // A second " go_text." closes the block before it, so a cut-off text and the whole one
            // behind it become two blocks instead of one mixed block.
            if (open_) blocks.push_back(std::move(*open_));
            open_ = Block{name_, {}};
        }
        if (!open_) return;
        // Lines past the limit are dropped but the block stays open, so its stop line is still
        // seen below and ends it.
        if (open_->lines.size() < kMaxBlockLines) open_->lines.emplace_back(l);
        if (l.substr(0, 11) == " stop_text.") {
            blocks.push_back(std::move(*open_));
            open_.reset();
        }
    }
    std::string name_, start_;
    bool is_index_ = false;
    LineSplitter splitter_;
    std::optional<Block> open_;
};

// What an earlier run kept of a file: its index and its keeping file, held
// open, with their identities to remove them by once the file is whole.
struct Kept {
    // The ranges in ix.missing count lines over the whole file from 0 and leave out their end. The
    // search in has() relies on their being in rising order without overlap.
    Index ix;
    Fd data, index;
    struct stat data_st {
    }, index_st{};
    bool has(std::uint32_t line) const {
        auto it = std::upper_bound(ix.missing.begin(), ix.missing.end(), line,
                                   [](std::uint32_t l, const LineRange& r) { return l < r.end; });
        return it == ix.missing.end() || line < it->begin;
    }
};

// Reads with its own offset, so the position of the descriptor is neither used nor moved. A file
// of exactly 1 MiB is read; a longer one fails, which bounds the memory used. On failure `bytes`
// may hold a part of the file.
bool read_all_fd(int fd, std::string& bytes) {
    bytes.clear();
    char buf[1 << 14];
    for (off_t at = 0;;) {
        const ssize_t n = platform::retry_on_eintr([&] { return ::pread(fd, buf, sizeof buf, at); });
        if (n < 0) return false;
        if (n == 0) return true;
        bytes.append(buf, static_cast<std::size_t>(n));
        at += n;
        if (bytes.size() > (1u << 20)) return false;
    }
}

// The kept data named `stem` in the folder: nothing (and no problem) when
// there is none; a problem when it is there but cannot be used.
std::optional<Kept> open_kept(int dir, const std::string& stem, std::string& problem) {
    // The caller tells the two empty results apart by this string: empty means nothing is kept,
    // filled means kept data is there that must not be used or overwritten.
    problem.clear();
    if (dir < 0) return std::nullopt;
    Kept k;
    const std::string mf = stem + ".7mf", ix = stem + ".7ix";
    k.data.reset(::openat(dir, mf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    // Saved at once, because the second openat may overwrite errno and both values are needed
    // below.
    const int data_errno = errno;
    k.index.reset(::openat(dir, ix.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    const int index_errno = errno;
    // Both files have to be absent for "nothing kept". One without the other is a problem to tell,
    // since the data cannot be read rightly without the index that says which lines it lacks.
    if (k.data.get() < 0 && k.index.get() < 0 && data_errno == ENOENT && index_errno == ENOENT)
        return std::nullopt;
    if (k.data.get() < 0) {
        problem = "the kept data " + quoted(mf) + " cannot be read: " + error_text(data_errno);
        return std::nullopt;
    }
    if (k.index.get() < 0) {
        problem =
            "the kept data " + quoted(mf) + " has no index " + quoted(ix) + ": " + error_text(index_errno);
        return std::nullopt;
    }
    std::string bytes;
    // The identities are taken from the open descriptors, not from the names, so they belong to
    // the very files that are read here. remove_if_same compares with them later.
    if (::fstat(k.data.get(), &k.data_st) != 0 || ::fstat(k.index.get(), &k.index_st) != 0 ||
        !S_ISREG(k.data_st.st_mode) || !S_ISREG(k.index_st.st_mode) || !read_all_fd(k.index.get(), bytes)) {
        problem = "the kept data " + quoted(mf) + " and " + quoted(ix) + " cannot be read";
        return std::nullopt;
    }
    auto index = read_index(bytes);
    if (!index) {
        problem = quoted(ix) + " is no 7PLUS index";
        return std::nullopt;
    }
    // The keeping file has the full length of the file, gaps included, so that line a lies at a *
    // kBlockBytes. Another length would mean the index and the data do not belong together.
    if (static_cast<std::uint64_t>(k.data_st.st_size) != index->file.size) {
        problem = quoted(mf) + " is not as long as its index says";
        return std::nullopt;
    }
    k.ix = std::move(*index);
    return k;
}

// Removes a file of the folder only while its name still holds the file read.
void remove_if_same(int dir, const std::string& name, const struct stat& was) {
    struct stat st {};
    // Device and inode together identify a file. If the name was given to another file since
    // open_kept, they differ and that one stays. A failed removal is not reported, as the rebuilt
    // file is already in its place.
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_dev == was.st_dev &&
        st.st_ino == was.st_ino)
        (void)::unlinkat(dir, name.c_str(), 0);
}

// A small file written whole under its name, in place of an older one.
bool write_whole(int dir, const std::string& name, const std::string& bytes, std::string& why) {
    // The bytes are written before the name is given: a failed write returns without reaching
    // place, and the older file keeps its name. The `true` below allows the replacement.
    OutputFile f(dir);
    if (!f.open(why) || !f.write(bytes.data(), bytes.size(), why)) return false;
    return f.place(name, std::nullopt, true, why) == Placed::ok;
}

// A name given to a correction file: NAME.cor, NAME.c01 ...
bool is_correction_name(const std::string& path) {
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    const std::string ext = ascii_lower(path.substr(dot));
    return ext == ".cor" ||
           (ext.size() == 4 && ext[1] == 'c' && std::isxdigit(static_cast<unsigned char>(ext[2])) != 0 &&
            std::isxdigit(static_cast<unsigned char>(ext[3])) != 0);
}

bool same_dos_name(const std::string& a, const std::string& b) { return ascii_upper(a) == ascii_upper(b); }

// Why a correction or kept data is not of the file f; empty when it is.
std::string other_file(const ReceivedFile& of, const ReceivedFile& f) {
    if (!same_dos_name(of.dos_name, f.dos_name) || (of.size != 0 && of.size != f.size) ||
        (of.lines_per_part != 0 && of.lines_per_part != f.lines_per_part))
        return "it is for another file (" + printable(of.dos_name) + ", " + std::to_string(of.size) +
               " bytes)";
    // Some stations write the time stamp with 32 more bits above it: the
    // time itself is the low 32 bits.
    const std::uint32_t a = static_cast<std::uint32_t>(of.stamp), b = static_cast<std::uint32_t>(f.stamp);
    if (a != 0 && b != 0 && a != b) return "it is for another version of the file (another time stamp)";
    return {};
}

// The name up to its first dot, in lower case: "DATA.BIN" gives "data", and so does "DATA.TXT".
// Different files can thus share a stem, which is why receive checks both `stems` and other_file
// before it uses or writes kept data.
std::string stem_of(const std::string& dos_name) {
    std::string stem = safe_file_name(ascii_lower(dos_name.substr(0, dos_name.find('.'))));
    return stem.empty() ? "7plus" : stem;
}

std::string join(const std::vector<std::string>& items, const char* between) {
    std::string out;
    for (const auto& s : items) {
        if (!out.empty()) out += between;
        out += s;
    }
    return out;
}

// "5085 bytes, 2 parts"
std::string size_and_parts(const IndexedFile& f) {
    return std::to_string(f.size) + " bytes, " + std::to_string(f.parts) +
           (f.parts == 1 ? " part" : " parts");
}

// One line for the listing: the file, what is there and what is not.
std::string listing(const IndexedFile& f, const std::vector<std::string>& problems) {
    std::string line = shown_name(f) + ": " + size_and_parts(f) + ": ";
    // Worked out before the problems are looked at, but shown only for a file that is not
    // complete.
    const auto present = parts_present(f);
    if (problems.empty()) return line + "complete";
    line += present.empty() ? "no part there"
                            : (present.size() == 1 ? "part " : "parts ") + ranges(present) + " there";
    return line + "; " + join(problems, "; ");
}

// One run of --decode: the inputs read once, the parts sorted into files,
// and every file rebuilt, or kept and reported, or completed from what an
// earlier run kept and the correction files among the inputs.
struct Reception {
    // A sound correction from the inputs. receive sets `used` when the correction belongs to the
    // file it is working on, and apply_lone_corrections then handles those still unused.
    struct FoundCorrection {
        std::string input;
        CorrectionFile c;
        bool used = false;
    };

    // Members are set up in the order of their declaration, not of this list: `where` reads
    // o.output, so `o` must stay declared before it.
    Reception(DecodeOptions options, Fd folder_fd, std::ostream& out_stream, std::ostream& err_stream)
        : o(std::move(options)),
          out(out_stream),
          err(err_stream),
          dir(std::move(folder_fd)),
          where(o.output == "." ? "" : " in " + quoted(o.output)) {}

    // The order matters: the inputs must be read before files and texts can be made of them, and
    // the corrections must be known before receive_files, which takes lines from them. The lone
    // corrections come after that, because only then is it settled which ones no received file has
    // used. The status returned is the worst one met on the way.
    int run() {
        read_inputs();
        if (index.bad_headers() > 0) {
            err << kMe << index.bad_headers()
                << (index.bad_headers() == 1 ? " damaged header line" : " damaged header lines")
                << " passed over: the parts they begin count as missing\n";
        }
        const auto files = index.files();
        read_texts();
        if (files.empty() && corrections.empty() && reports.empty() && texts.indexes.empty()) {
            err << kMe << "no 7PLUS part found\n";
            return kDecodeIncomplete;
        }
        receive_files(files);
        // Listing ends here, before the steps that write. receive_files has printed its lines
        // without receiving anything.
        if (o.list) {
            list_texts();
            return status;
        }
        apply_lone_corrections();
        write_reports_of_indexes();
        tell_reports();
        // The new names themselves on the disk.
        if (wrote && ::fsync(dir.get()) != 0 && errno != EINVAL) {
            // EINVAL is let pass above, since it is the answer for a descriptor that does not
            // support fsync. For another error the files may have been written, but their names
            // may not last through a crash, so the run does not count as a full success.
            err << kMe << "cannot flush the folder" << where << ": " << error_text(errno) << "\n";
            worst(kDecodeIncomplete);
        }
        return status;
    }

    // The output folder, made when it is not there yet; -1 when it cannot be.
    int folder() {
        // Opens or makes the folder at the first call that needs it. A failure is remembered, so
        // the message appears once however many files ask for the folder; the callers set the
        // status themselves.
        if (dir.get() >= 0 || folder_failed) return dir.get();
        bool created = false;
        std::string why;
        dir = output_folder(o.output, created, why);
        if (dir.get() < 0) {
            folder_failed = true;
            err << kMe << "cannot use the folder " << quoted(o.output) << ": " << why << "\n";
        } else if (created) {
            out << kMe << "made the folder " << quoted(o.output) << "\n";
        }
        return dir.get();
    }
    // The statuses are compared as numbers, so the kDecode constants have to rise with the gravity
    // of the outcome. A later success cannot lower the status.
    void worst(int s) { status = std::max(status, s); }

    // One pass over each input feeds both the part index and the text finder, so a mail dump may
    // hold parts, reports and corrections together. After a read error both are still told that
    // the input ended: what was read up to there counts, and the next input starts afresh.
    void read_inputs() {
        for (const auto& file : o.files) {
            std::string why;
            texts.begin_input(file);
            if (!inputs.read_first(
                    file,
                    [&](const char* p, std::size_t n) {
                        index.feed(p, n);
                        texts.feed(p, n);
                    },
                    why)) {
                err << kMe << "cannot read " << quoted(file) << ": " << why << "\n";
                worst(kDecodeIncomplete);
            }
            index.end_input();
            texts.end_input();
        }
    }

    // The correction files and error reports among the inputs.
    void read_texts() {
        for (const auto& b : texts.blocks) {
            // A block is tried as a correction first and as a report second; one that is neither
            // is passed over without a word, being ordinary text.
            if (auto c = read_correction(b.lines)) {
                // Correction lines go straight into the rebuilt file, so one without a CRC that
                // holds is dropped here, before receive can see it.
                if (!c->has_crc || !c->crc_holds) {
                    err << kMe << "the correction file in " << quoted(b.input) << " not used: "
                        << (c->has_crc ? "it is damaged (its CRC does not hold)" : "it has no CRC line")
                        << "\n";
                    worst(kDecodeIncomplete);
                    continue;
                }
                corrections.push_back({b.input, std::move(*c)});
            } else if (auto r = read_report(b.lines)) {
                reports.emplace_back(b.input, std::move(*r));
            }
        }
    }

    // Receives one file: its parts, what an earlier run kept and the
    // corrections for it; rebuilds it when whole, else keeps it and reports
    // what is missing.
    void receive(const IndexedFile& f, ReceivedFile rf, const std::string& shown,
                 std::optional<std::string> name, std::vector<std::string> problems) {
        const std::string stem = stem_of(rf.dos_name);
        // Kept data under this stem that already served or was written for another file of this
        // run is not opened again: it would be taken for an earlier state of this file.
        const bool stem_taken = stems.count(stem) != 0;
        std::string problem;
        // Uses the folder as it stands and does not make it: with dir at -1, open_kept answers
        // that nothing is kept.
        auto kept = stem_taken ? std::nullopt : open_kept(dir.get(), stem, problem);
        if (kept) stems.insert(stem);
        // Must come before the comparison with the kept data below, and lets the rebuilt file get
        // its time even when this run brought no stamp.
        if (kept && rf.stamp == 0) rf.stamp = kept->ix.file.stamp;  // the stop lines came in an earlier run
        // A kept long name equal to the DOS name in lower case carries nothing beyond the header,
        // so it does not replace the name the caller passed.
        if (kept && rf.long_name.empty() && !kept->ix.file.long_name.empty() &&
            kept->ix.file.long_name != ascii_lower(kept->ix.file.dos_name)) {
            // Part 1 came in an earlier run: its name was kept.
            rf.long_name = kept->ix.file.long_name;
            const std::string safe = safe_file_name(rf.long_name);
            if (!safe.empty()) name = safe;
        }
        // Leaves before anything is written. Going on could end in placing new keeping files over
        // kept data that the user may still want to save.
        if (!problem.empty()) {
            err << kMe << shown << " not rebuilt: " << problem << "\n";
            worst(kDecodeRefused);
            return;
        }
        if (kept) {
            const std::string other = other_file(kept->ix.file, rf);
            if (!other.empty()) {
                err << kMe << shown << " not rebuilt: the kept data " << quoted(stem + ".7mf")
                    << " is not of it (" << other.substr(3) << "); move it away to decode this file\n";
                worst(kDecodeRefused);
                return;
            }
        }
        // The lines of the corrections for it.
        std::map<std::uint32_t, std::string> fixes;
        // Corrections for other files are skipped in silence here; apply_lone_corrections deals
        // with them later. A matching one counts as used even if none of its lines turns out to be
        // needed.
        for (auto& c : corrections) {
            const std::string other = other_file(c.c.file, rf);
            if (!other.empty()) continue;
            c.used = true;
            const unsigned per = c.c.file.lines_per_part != 0 ? c.c.file.lines_per_part : rf.lines_per_part;
            for (const auto& l : c.c.lines) fixes.emplace((l.part - 1) * per + l.line, l.code);
        }
        const std::uint32_t per = rf.lines_per_part;
        unsigned from_kept = 0, from_fixes = 0;
        // Gives assemble one block for line n of part k, and false when it has none. The kept data
        // is asked first and the corrections second, so a correction does not replace a line that
        // is already kept.
        auto fill = [&](unsigned k, unsigned n, std::uint8_t* block) {
            const std::uint32_t a = (k - 1) * per + n;
            if (kept && kept->has(a)) {
                const std::size_t bytes = static_cast<std::size_t>(
                    std::min<std::uint64_t>(kBlockBytes, rf.size - std::uint64_t{a} * kBlockBytes));
                const ssize_t got = platform::retry_on_eintr([&] {
                    return ::pread(kept->data.get(), block, bytes,
                                   static_cast<off_t>(a) * static_cast<off_t>(kBlockBytes));
                });
                // A failed or short read is not an error of the run: the line is then looked for
                // among the corrections and otherwise stays missing.
                if (got == static_cast<ssize_t>(bytes)) {
                    ++from_kept;
                    return true;
                }
            }
            const auto fix = fixes.find(a);
            if (fix == fixes.end()) return false;
            // The code line carries its own number within the part. It must agree with the place
            // the correction gave it, else the block would land in the wrong spot of the file.
            const auto line = read_code_line(fix->second, true, [n](unsigned number) { return number == n; });
            if (!line || line->number != n) return false;  // a line of another place
            std::memcpy(block, line->block.data(), kBlockBytes);
            ++from_fixes;
            return true;
        };
        // Both outcomes from here on write a file, the rebuilt one or the keeping one, so the
        // folder is needed now and not before.
        if (folder() < 0) {
            worst(kDecodeRefused);
            return;
        }
        std::string why;
        OutputFile file(dir.get());
        std::vector<std::uint32_t> missing;
        if (!file.open(why)) {
            err << kMe << shown << " not rebuilt: cannot write" << where << ": " << why << "\n";
            worst(kDecodeIncomplete);
            return;
        }
        // Puts the lines into the still unnamed output and collects the numbers of those that
        // neither the parts nor fill could give. What `missing` holds afterwards decides whether
        // the output becomes the rebuilt file or the keeping file.
        if (!assemble(f, inputs, fill, file, missing, why)) {
            err << kMe << shown << " not rebuilt: " << why << "\n";
            worst(kDecodeIncomplete);
            return;
        }
        if (from_kept > 0)
            out << kMe << shown << ": " << from_kept << (from_kept == 1 ? " line" : " lines")
                << " from the kept data " << quoted(stem + ".7mf") << "\n";
        if (from_fixes > 0)
            out << kMe << shown << ": " << from_fixes << (from_fixes == 1 ? " line" : " lines")
                << " from correction files\n";
        if (missing.empty()) {
            if (!name) {
                err << kMe << shown << " not rebuilt: the parts carry no usable file name\n";
                worst(kDecodeIncomplete);
                return;
            }
            // Checked apart from --force: that option replaces files of earlier runs, but two
            // files of one run under the same name would leave just the last.
            if (placed.count(*name) != 0) {
                err << kMe << shown << " not rebuilt: another file of these parts was rebuilt under that name"
                    << where << "; decode this one into another folder\n";
                worst(kDecodeRefused);
                return;
            }
            // The low 32 bits hold the time as a DOS date and time. 0 means that none is known,
            // and the file is then placed without one.
            const std::uint32_t dos = static_cast<std::uint32_t>(rf.stamp);
            const auto mtime = dos != 0 ? dos_time_to_unix(dos) : std::nullopt;
            switch (file.place(*name, mtime, o.force, why)) {
                case Placed::ok:
                    placed.insert(*name);
                    wrote = true;
                    out << kMe << "rebuilt " << shown << where << " (" << size_and_parts(f) << ")\n";
                    if (kept) {
                        // The kept data goes only after the rebuilt file has its name. When place
                        // refuses or fails, it stays, so a later run, with --force for instance,
                        // can still finish the file.
                        remove_if_same(dir.get(), stem + ".7mf", kept->data_st);
                        remove_if_same(dir.get(), stem + ".7ix", kept->index_st);
                    }
                    break;
                case Placed::exists:
                    err << kMe << shown << " not rebuilt: it already exists" << where
                        << "; --force replaces it\n";
                    worst(kDecodeRefused);
                    break;
                case Placed::failed:
                    err << kMe << shown << " not rebuilt: cannot write it" << where << ": " << why << "\n";
                    worst(kDecodeIncomplete);
                    break;
            }
            return;
        }
        // Kept for a later run, and reported.
        std::vector<LineRange> ranges_missing;
        // Joins neighbouring lines into ranges without their end: 4, 5, 6, 9 become {4,7} and
        // {9,10}. This needs `missing` in rising order, and gives the ranges in the order
        // Kept::has searches them.
        for (const auto a : missing) {
            if (!ranges_missing.empty() && ranges_missing.back().end == a) {
                ++ranges_missing.back().end;
            } else {
                ranges_missing.push_back({a, a + 1});
            }
        }
        // The problems passed in speak of the parts of this run. Once kept data or corrections
        // have filled lines, they no longer describe the gap, so the count of missing lines takes
        // their place.
        if (kept || from_fixes > 0) {
            problems = {std::to_string(missing.size()) + (missing.size() == 1 ? " line" : " lines") +
                        " still missing"};
        }
        err << kMe << shown << " not rebuilt: " << join(problems, "; ") << "\n";
        worst(kDecodeIncomplete);
        // With kept data the stem was entered above and belongs to this file. Without it, the
        // insert both tests and claims the stem: if it fails, writing would overwrite what this
        // run kept for another file.
        if (!kept && !stems.insert(stem).second) {
            err << kMe << shown << ": what came is not kept: another file of this run is kept under "
                << quoted(stem + ".7mf") << "; decode this one into another folder\n";
            return;
        }
        const std::string mf = stem + ".7mf", ix = stem + ".7ix", er = stem + ".err";
        // The output with its gaps becomes the keeping file, and the index beside it names those
        // gaps. The three replace older ones without --force, since anything kept under this stem
        // was checked above to be of the same file. The first failure stops the chain.
        if (file.place(mf, std::nullopt, true, why) != Placed::ok ||
            !write_whole(dir.get(), ix, index_bytes(rf, ranges_missing), why) ||
            !write_whole(dir.get(), er, error_report(rf, ranges_missing), why)) {
            err << kMe << shown << ": cannot keep what came" << where << ": " << why << "\n";
            return;
        }
        wrote = true;
        out << kMe << "kept what came of " << shown << " in " << quoted(mf) << " and " << quoted(ix) << where
            << "; the " << missing.size() << (missing.size() == 1 ? " line" : " lines")
            << " missing are listed in " << quoted(er)
            << ": send it to the sending station, and decode its correction file here\n";
    }

    void receive_files(const std::vector<IndexedFile>& files) {
        for (const IndexedFile& f : files) {
            const std::string shown = shown_name(f);
            const auto problems = problems_of(f);
            if (o.list) {
                out << listing(f, problems) << "\n";
                if (!problems.empty()) worst(kDecodeIncomplete);
                continue;
            }
            const auto conflicts = conflicts_of(f);
            // A file with conflicts does not reach receive, so nothing is kept and no error report
            // is written for it.
            if (!conflicts.empty()) {
                err << kMe << shown << " not rebuilt: " << join(problems, "; ") << "\n";
                worst(kDecodeIncomplete);
                continue;
            }
            if (f.name_lost)
                err << kMe << shown
                    << ": the file-name line of part 1 is damaged; the file is named from its header\n";
            ReceivedFile rf;
            rf.dos_name = f.hdr_name;
            // With several differing names none is taken over, and the long name stays empty.
            if (f.names.size() == 1) rf.long_name = f.names.front();
            rf.size = f.size;
            rf.lines_per_part = f.lines_per_part;
            // The stamp comes first and the time of the file is the substitute. 0 stands for
            // unknown, which lets receive take the stamp from the kept data and other_file skip
            // the comparison.
            rf.stamp = f.stamp != 0 ? f.stamp : f.time.value_or(0);
            receive(f, rf, shown, file_name_of(f), problems);
        }
    }

    void list_texts() {
        for (const auto& [input, r] : reports)
            out << quoted(input) << ": an error report for "
                << quoted(r.file.long_name.empty() ? r.file.dos_name : r.file.long_name) << " ("
                << r.file.size << " bytes), " << line_count(r.missing)
                << (line_count(r.missing) == 1 ? " line" : " lines") << " asked for"
                << (r.crc_holds ? "" : "; it is damaged (its CRC does not hold)") << "\n";
        for (const auto& c : corrections)
            out << quoted(c.input) << ": a correction file for " << quoted(c.c.file.dos_name) << " ("
                << c.c.file.size << " bytes), " << c.c.lines.size()
                << (c.c.lines.size() == 1 ? " line" : " lines") << "\n";
    }

    void apply_lone_corrections() {
        // Corrections without parts: for the kept data of their file.
        for (auto& c : corrections) {
            // One call of receive takes the lines of every correction that fits its file. With
            // several lone corrections for one file, the first leads to that call and the others
            // are found used here.
            if (c.used) continue;
            const std::string stem = stem_of(c.c.file.dos_name);
            // The stem was in use during this run, yet receive did not take this correction, so it
            // does not belong to the file under that stem.
            if (stems.count(stem) != 0) {
                err << kMe << "the correction file in " << quoted(c.input)
                    << " not used: it is not for the file kept as " << quoted(stem + ".7mf") << "\n";
                worst(kDecodeIncomplete);
                continue;
            }
            std::string problem;
            auto kept = open_kept(dir.get(), stem, problem);
            // A file named as a correction was given on purpose, so finding nothing kept for it is
            // a failure below. In any other input it is worth a remark, and the status stays as it
            // is.
            if (!kept && problem.empty() && !is_correction_name(c.input)) {
                // Passing by in a mail or news dump, for a file not received here.
                out << kMe << quoted(c.input) << " holds a correction file for " << quoted(c.c.file.dos_name)
                    << ": nothing of that file is kept here (" << quoted(stem + ".7mf") << ")\n";
                continue;
            }
            if (!kept) {
                err << kMe << "the correction file in " << quoted(c.input) << " not used: "
                    << (problem.empty() ? "nothing of its file is kept here (" + quoted(stem + ".7mf") + ")"
                                        : problem)
                    << "\n";
                worst(kDecodeIncomplete);
                continue;
            }
            // A copy, because `kept` is let go below while these values are still needed.
            const ReceivedFile rf = kept->ix.file;
            const std::string other = other_file(c.c.file, rf);
            if (!other.empty()) {
                err << kMe << "the correction file in " << quoted(c.input) << " not used: " << other << "\n";
                worst(kDecodeIncomplete);
                // Still: the report of what the kept data lacks, written again.
                if (folder() >= 0) {
                    std::string why;
                    if (!write_whole(dir.get(), stem + ".err", error_report(rf, kept->ix.missing), why))
                        err << kMe << "cannot write " << quoted(stem + ".err") << where << ": " << why
                            << "\n";
                }
                continue;
            }
            // Closes the kept files before receive, which opens them again by their stem and does
            // its own checks.
            kept.reset();
            // An entry with no parts of its own, built from the kept index: the lines can then
            // come from fill alone, from the kept data and the corrections.
            IndexedFile f;
            f.hdr_name = ascii_upper(rf.dos_name);
            f.size = rf.size;
            f.lines_per_part = rf.lines_per_part;
            f.parts = parts_of(rf);
            if (rf.stamp != 0) f.time = static_cast<std::uint32_t>(rf.stamp);
            const std::string long_name = rf.long_name.empty() ? ascii_lower(rf.dos_name) : rf.long_name;
            std::optional<std::string> name = safe_file_name(long_name);
            // Without a usable name receive can still keep the data and report on it; it fails
            // only when the file is whole and has to be named.
            if (name->empty()) name.reset();
            receive(f, rf, "'" + printable(name_to_utf8(long_name)) + "'", name, {});
        }
    }

    void write_reports_of_indexes() {
        // An index alone: its report written again.
        for (const auto& ixin : texts.indexes) {
            const auto ix = read_index(ixin.bytes);
            if (!ix) {
                err << kMe << quoted(ixin.input) << " is no 7PLUS index\n";
                worst(kDecodeIncomplete);
                continue;
            }
            if (folder() < 0) {
                worst(kDecodeRefused);
                continue;
            }
            // Named after the file the index describes and not after the input, so it replaces an
            // older report of that stem in the output folder.
            const std::string er = stem_of(ix->file.dos_name) + ".err";
            std::string why;
            if (!write_whole(dir.get(), er, error_report(ix->file, ix->missing), why)) {
                err << kMe << "cannot write " << quoted(er) << where << ": " << why << "\n";
                worst(kDecodeIncomplete);
                continue;
            }
            wrote = true;
            out << kMe << "wrote the error report " << quoted(er) << where << " again from "
                << quoted(ixin.input) << " (" << ix->missing_lines
                << (ix->missing_lines == 1 ? " line" : " lines") << " missing)\n";
        }
    }

    void tell_reports() {
        // The same report met twice in one input is told once. The input's name is part of the
        // text, so a copy in another input gets its own line. These lines are advice and leave the
        // status alone.
        std::set<std::string> told;
        for (const auto& [input, r] : reports) {
            const std::uint64_t n = line_count(r.missing);
            const std::string text =
                quoted(input) + " holds an error report for " +
                quoted(r.file.long_name.empty() ? r.file.dos_name : r.file.long_name) + " (" +
                std::to_string(n) + (n == 1 ? " line" : " lines") +
                " asked for): the station that sent that file answers it with 'ulvex-7plus "
                "NAME.err', the report saved as NAME.err";
            if (told.insert(text).second) out << kMe << text << "\n";
        }
    }

    DecodeOptions o;
    std::ostream& out;
    std::ostream& err;
    Fd dir;
    // Set by folder() after a failed attempt, so that it neither tries nor complains again.
    bool folder_failed = false;
    int status = kDecodeOk;
    PartIndex index;
    TextFinder texts;
    InputFiles inputs;
    std::vector<FoundCorrection> corrections;
    std::vector<std::pair<std::string, Report>> reports;
    const std::string where;
    std::set<std::string> placed;  // the names given to files of this run
    std::set<std::string> stems;   // the kept data written or used in this run
    // Set when a file has been given its name; it makes run flush the folder at the end.
    bool wrote = false;
};

}  // namespace

bool is_decode_call(const std::vector<std::string>& words) {
    return std::find(words.begin(), words.end(), "--decode") != words.end();
}

int run_decode(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    ::tzset();
    DecodeOptions o;
    bool options_done = false;
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& w = words[i];
        // A lone "-" and an empty word count as file names, and so does every word after "--".
        if (options_done || w.size() < 2 || w[0] != '-') {
            o.files.push_back(w);
        } else if (w == "--") {
            options_done = true;
        } else if (w == "--decode") {
        } else if (w == "--help" || w == "-h") {
            out << usage();
            // Leaves at once: words after it are not looked at, and no input is read.
            return kDecodeOk;
        } else if (w == "--force") {
            o.force = true;
        } else if (w == "--list") {
            o.list = true;
        } else if (w == "--output" || w == "-o") {
            if (i + 1 >= words.size()) {
                err << kMe << "option " << w << " needs a folder\n" << kUsage;
                return kDecodeRefused;
            }
            // Takes the next word as it stands, even if it begins with "-", and steps over it so
            // that it is not read as a file.
            o.output = words[++i];
        } else if (w.rfind("--output=", 0) == 0) {
            // The prefix "--output=" has 9 characters. With nothing behind it the folder name is
            // empty, which is refused after the loop.
            o.output = w.substr(9);
        } else {
            err << kMe << "unknown option " << quoted(w) << "\n" << kUsage;
            return kDecodeRefused;
        }
    }
    if (o.files.empty()) {
        err << kMe << "no file to decode\n" << kUsage;
        return kDecodeRefused;
    }
    if (o.output.empty()) {
        err << kMe << "the output folder has an empty name\n";
        return kDecodeRefused;
    }
    // The output folder is opened now when it is there, and made only when a
    // file is written into it.
    Fd dir;
    // Listing writes nothing, so the folder is left unopened and dir stays at -1.
    if (!o.list) {
        // A name that exists but is no folder fails here, before any input is read. A missing
        // folder is let pass, and folder() makes it when needed.
        dir.reset(::open(o.output.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (dir.get() < 0 && errno != ENOENT) {
            err << kMe << "cannot use the folder " << quoted(o.output) << ": " << error_text(errno) << "\n";
            return kDecodeRefused;
        }
    }
    return Reception(std::move(o), std::move(dir), out, err).run();
}

}  // namespace ulvex::encoder
