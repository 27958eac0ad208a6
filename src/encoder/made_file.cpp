// SPDX-License-Identifier: GPL-3.0-or-later
#include "encoder/made_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>

#include "encoder/made_list.hpp"
#include "platform/toolkit/io.hpp"

namespace ulvex::encoder {

namespace fs = std::filesystem;

namespace {

// The temporary name of the file being written, removed when a signal ends
// the program meanwhile (the signal then ends it as it would have).
char g_temporary[4096];
volatile std::sig_atomic_t g_has_temporary = 0;

extern "C" void remove_temporary_and_end(int sig) {
    if (g_has_temporary != 0) ::unlink(g_temporary);
    g_has_temporary = 0;
    (void)::signal(sig, SIG_DFL);
    (void)::raise(sig);
}

// The ending signals blocked while it lives.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t ending;
        sigemptyset(&ending);
        for (const int sig : kEndingSignals) sigaddset(&ending, sig);
        ::sigprocmask(SIG_BLOCK, &ending, &old_);
    }
    ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &old_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t old_{};
};

// The umask, read once (reading it means setting it).
mode_t process_umask() {
    static const mode_t mask = [] {
        const mode_t m = ::umask(0);
        ::umask(m);
        return m;
    }();
    return mask;
}

// A new name ".ulvex-7plus-" and six random letters or digits.
std::string temporary_name() {
    static std::mt19937_64 random{std::random_device{}()};
    static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = ".ulvex-7plus-";
    for (int i = 0; i < 6; ++i) name += kChars[random() % (sizeof kChars - 1)];
    return name;
}

}  // namespace

EndingSignals::EndingSignals() {
    struct sigaction remove {};
    remove.sa_handler = remove_temporary_and_end;
    sigemptyset(&remove.sa_mask);
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i) {
        ::sigaction(kEndingSignals[i], nullptr, &before_[i]);
        if (before_[i].sa_handler == SIG_DFL) ::sigaction(kEndingSignals[i], &remove, nullptr);
    }
}

EndingSignals::~EndingSignals() {
    g_has_temporary = 0;
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        if (before_[i].sa_handler == SIG_DFL) ::sigaction(kEndingSignals[i], &before_[i], nullptr);
}

MadeFile::~MadeFile() {
    fd_.reset();
    if (!temp_.empty()) ::unlinkat(dir_.get(), temp_.c_str(), 0);
    forget();
}

bool MadeFile::create(const fs::path& folder) {
    folder_ = folder.empty() ? fs::path(".") : folder;
    dir_.reset(::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir_) return false;
    // Without a name, where the file system can make one and the file can be
    // named later through /proc.
    if (::access("/proc/self/fd", X_OK) == 0)
        fd_.reset(::openat(dir_.get(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    if (!fd_) {
        const SignalsHeld held;
        for (int tries = 0; tries < 100 && !fd_; ++tries) {
            const std::string name = temporary_name();
            fd_.reset(::openat(dir_.get(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                               0666));
            if (fd_) set_temporary(name);
            if (!fd_ && errno != EEXIST) break;
        }
        if (!fd_) return false;
        (void)add_to_made_list(dir_.get(), fd_.get(), {temp_});
    }
    // The permissions the umask gives, whatever a file made without a name or
    // a folder's default access list would give the new file.
    (void)::fchmod(fd_.get(), 0666 & ~process_umask());
    return true;
}

bool MadeFile::place(const std::string& name) {
    if (temp_.empty()) {
        // Whole on disk before it has a name; a file system that cannot say
        // so (EINVAL) has nothing to wait for.
        if (::fdatasync(fd_.get()) != 0 && errno != EINVAL) return false;
        if (!give_temporary_name(name)) return false;
    } else {
        (void)add_to_made_list(dir_.get(), fd_.get(), {name});
    }
    if (const int error = fd_.close(); error != 0) {
        errno = error;
        return false;
    }
    if (::renameat(dir_.get(), temp_.c_str(), dir_.get(), name.c_str()) != 0) return false;
    forget();
    return true;
}

// The file made without a name gets a hidden name beside its own, after the
// list of what the encoder makes was told both names.
bool MadeFile::give_temporary_name(const std::string& name) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string temp = temporary_name();
        (void)add_to_made_list(dir_.get(), fd_.get(), {temp, name});
        const SignalsHeld held;
        if (::linkat(AT_FDCWD, self.c_str(), dir_.get(), temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            set_temporary(temp);
            return true;
        }
        if (errno != EEXIST) return false;
    }
    errno = EEXIST;
    return false;
}

// With the ending signals blocked: a signal from now on removes `name`.
void MadeFile::set_temporary(std::string name) {
    temp_ = std::move(name);
    const std::string path = (folder_ / temp_).string();
    if (path.size() < sizeof g_temporary) {
        std::memcpy(g_temporary, path.c_str(), path.size() + 1);
        g_has_temporary = 1;
    }
}

// The file has its own name now, or is gone: nothing left to remove.
void MadeFile::forget() {
    if (!temp_.empty()) g_has_temporary = 0;
    temp_.clear();
}

platform::Fd hold_made_list_of(const fs::path& folder, bool& job_over) {
    job_over = false;
    const platform::Fd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return dir ? hold_made_list(dir.get(), job_over) : platform::Fd();
}

bool write_made_file(const fs::path& path, std::string_view text) {
    const EndingSignals guard;
    MadeFile file;
    if (!file.create(path.parent_path())) return false;
    if (const int error = platform::write_fully(file.fd(), text); error != 0) {
        errno = error;
        return false;
    }
    return file.place(path.filename().string());
}

}  // namespace ulvex::encoder
