// zq_write_audit: runs a command and records every file-system change that
// it and its children ask for, without ptrace (so LeakSanitizer, which needs
// ptrace for its own check, still works in the program being watched).
//
//   zq_write_audit LOG -- COMMAND [ARG...]
//
// LOG gets one line per call: "<program> <syscall> <absolute path>", the
// program being the name of the caller's executable. Recorded: opens
// for writing or creating (open, openat, openat2, creat), mkdir, mknod,
// unlink, rmdir, rename (both names), link and symlink (the new name),
// truncate, chmod and chown by name. The kernel stops each such call until
// we have read its path (seccomp user notification), then lets it go on.
// Exits with the command's status.
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <signal.h>
#include <stddef.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// What a call names: the index of its path argument and of the directory
// descriptor it is relative to (-1: the working directory).
struct Watched {
    long number;
    const char* name;
    int path;
    int dir;
    int flags;  // index of open flags to look at (-1: always a change)
};

const Watched kWatched[] = {
    {SYS_open, "open", 0, -1, 1},           {SYS_openat, "openat", 1, 0, 2},
    {SYS_creat, "creat", 0, -1, -1},        {SYS_mkdir, "mkdir", 0, -1, -1},
    {SYS_mkdirat, "mkdirat", 1, 0, -1},     {SYS_mknod, "mknod", 0, -1, -1},
    {SYS_mknodat, "mknodat", 1, 0, -1},     {SYS_unlink, "unlink", 0, -1, -1},
    {SYS_unlinkat, "unlinkat", 1, 0, -1},   {SYS_rmdir, "rmdir", 0, -1, -1},
    {SYS_rename, "rename", 1, -1, -1},      {SYS_renameat, "renameat", 3, 2, -1},
    {SYS_renameat2, "renameat2", 3, 2, -1}, {SYS_link, "link", 1, -1, -1},
    {SYS_linkat, "linkat", 3, 2, -1},       {SYS_symlink, "symlink", 1, -1, -1},
    {SYS_symlinkat, "symlinkat", 2, 1, -1}, {SYS_truncate, "truncate", 0, -1, -1},
    {SYS_chmod, "chmod", 0, -1, -1},        {SYS_fchmodat, "fchmodat", 1, 0, -1},
    {SYS_chown, "chown", 0, -1, -1},        {SYS_lchown, "lchown", 0, -1, -1},
    {SYS_fchownat, "fchownat", 1, 0, -1},   {SYS_openat2, "openat2", 1, 0, -1},
};
// For renames the first name goes away too: recorded as well.
int FirstNameOfRename(long number) {
    if (number == SYS_rename) return 0;
    if (number == SYS_renameat || number == SYS_renameat2) return 1;
    return -1;
}

constexpr unsigned kWriteFlags = O_WRONLY | O_RDWR | O_CREAT | O_TRUNC;

// The filter: calls of the list go to us, opens only when their flags ask
// for writing or creating; everything else runs as usual.
std::vector<sock_filter> Filter() {
    std::vector<sock_filter> f;
    f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)));
    f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0));
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const Watched& w : kWatched) {
        f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)));
        if (w.flags < 0) {
            f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(w.number), 0, 1));
            f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
        } else {
            f.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<unsigned>(w.number), 0, 4));
            f.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<__u32>(offsetof(seccomp_data, args) + 8 * w.flags)));
            f.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, kWriteFlags, 0, 1));
            f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF));
            f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
        }
    }
    f.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    return f;
}

std::string ReadLink(const std::string& path) {
    char buffer[4096];
    const ssize_t n = readlink(path.c_str(), buffer, sizeof buffer);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : "?";
}

// A NUL-terminated string in the stopped task's memory.
std::string ReadString(pid_t pid, uint64_t address) {
    std::string text;
    char chunk[256];
    while (text.size() < 8192) {
        iovec local{chunk, sizeof chunk};
        iovec remote{reinterpret_cast<void*>(address + text.size()), sizeof chunk};
        const ssize_t n = process_vm_readv(pid, &local, 1, &remote, 1, 0);
        if (n <= 0) {
            // The end of a mapping may cut a read short: one byte at a time.
            char c;
            iovec l1{&c, 1}, r1{reinterpret_cast<void*>(address + text.size()), 1};
            if (process_vm_readv(pid, &l1, 1, &r1, 1, 0) != 1) return text.empty() ? "?" : text;
            if (c == '\0') return text;
            text += c;
            continue;
        }
        const void* end = std::memchr(chunk, '\0', static_cast<size_t>(n));
        if (end) return text + std::string(chunk, static_cast<const char*>(end) - chunk);
        text.append(chunk, static_cast<size_t>(n));
    }
    return text;
}

std::string Absolute(pid_t pid, long dirArgument, bool relativeToDir, const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    const int dirfd = static_cast<int>(dirArgument);
    const std::string base = !relativeToDir || dirfd == AT_FDCWD
                                 ? ReadLink("/proc/" + std::to_string(pid) + "/cwd")
                                 : ReadLink("/proc/" + std::to_string(pid) + "/fd/" + std::to_string(dirfd));
    return path.empty() ? base : base + "/" + path;
}

bool SendFd(int socket, int fd) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    char byte = 0;
    iovec iov{&byte, 1};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(c), &fd, sizeof fd);
    return sendmsg(socket, &message, 0) == 1;
}

int ReceiveFd(int socket) {
    char control[CMSG_SPACE(sizeof(int))] = {};
    char byte;
    iovec iov{&byte, 1};
    msghdr message{};
    message.msg_iov = &iov;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    if (recvmsg(socket, &message, 0) != 1) return -1;
    cmsghdr* c = CMSG_FIRSTHDR(&message);
    if (c == nullptr || c->cmsg_type != SCM_RIGHTS) return -1;
    int fd;
    std::memcpy(&fd, CMSG_DATA(c), sizeof fd);
    return fd;
}

pid_t gChild = 0;
void Forward(int signal) {
    if (gChild > 0) kill(gChild, signal);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4 || std::strcmp(argv[2], "--") != 0) {
        std::fprintf(stderr, "usage: zq_write_audit LOG -- COMMAND [ARG...]\n");
        return 2;
    }
    FILE* log = std::fopen(argv[1], "w");
    if (log == nullptr) {
        std::fprintf(stderr, "zq_write_audit: %s: %s\n", argv[1], std::strerror(errno));
        return 2;
    }
    std::setvbuf(log, nullptr, _IOLBF, 0);
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sockets) != 0) return 2;

    gChild = fork();
    if (gChild < 0) return 2;
    if (gChild == 0) {
        close(sockets[0]);
        std::vector<sock_filter> filter = Filter();
        sock_fprog program{static_cast<unsigned short>(filter.size()), filter.data()};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(126);
        const int listener =
            static_cast<int>(syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        if (listener < 0) {
            std::fprintf(stderr, "zq_write_audit: seccomp: %s\n", std::strerror(errno));
            _exit(126);
        }
        if (!SendFd(sockets[1], listener)) _exit(126);
        close(listener);
        // Waits until the parent holds the listener: calls of ours before
        // that would wait for nobody.
        char ready;
        if (read(sockets[1], &ready, 1) != 1) _exit(126);
        close(sockets[1]);
        execvp(argv[3], argv + 3);
        std::fprintf(stderr, "zq_write_audit: %s: %s\n", argv[3], std::strerror(errno));
        _exit(127);
    }
    close(sockets[1]);
    signal(SIGINT, Forward);
    signal(SIGTERM, Forward);
    const int listener = ReceiveFd(sockets[0]);
    if (listener < 0 || write(sockets[0], "r", 1) != 1) {
        std::fprintf(stderr, "zq_write_audit: no seccomp listener from the command\n");
        return 2;
    }
    close(sockets[0]);

    seccomp_notif_sizes sizes{};
    if (syscall(SYS_seccomp, SECCOMP_GET_NOTIF_SIZES, 0, &sizes) != 0) return 2;
    std::vector<char> requestBuffer(std::max<size_t>(sizes.seccomp_notif, sizeof(seccomp_notif)));
    std::vector<char> responseBuffer(std::max<size_t>(sizes.seccomp_notif_resp, sizeof(seccomp_notif_resp)));

    // Until every task under the filter has ended.
    for (;;) {
        pollfd p{listener, POLLIN, 0};
        if (poll(&p, 1, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (p.revents & POLLIN) {
            std::fill(requestBuffer.begin(), requestBuffer.end(), 0);
            auto* request = reinterpret_cast<seccomp_notif*>(requestBuffer.data());
            if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, request) == 0) {
                const auto& d = request->data;
                for (const Watched& w : kWatched) {
                    if (w.number != d.nr) continue;
                    const pid_t pid = static_cast<pid_t>(request->pid);
                    const std::string path = ReadString(pid, d.args[w.path]);
                    const long dir = w.dir >= 0 ? static_cast<long>(d.args[w.dir]) : AT_FDCWD;
                    std::string comm = ReadLink("/proc/" + std::to_string(pid) + "/exe");
                    comm = comm.substr(comm.rfind('/') + 1);
                    std::string line = comm + " " + w.name + " " + Absolute(pid, dir, w.dir >= 0, path);
                    if (const int first = FirstNameOfRename(d.nr); first >= 0) {
                        const long firstDir = first == 0 ? AT_FDCWD : static_cast<long>(d.args[0]);
                        line += "\n" + comm + " " + w.name + "-from " +
                                Absolute(pid, firstDir, first != 0, ReadString(pid, d.args[first]));
                    }
                    // Only a path read while the call still waits counts.
                    if (ioctl(listener, SECCOMP_IOCTL_NOTIF_ID_VALID, &request->id) == 0)
                        std::fprintf(log, "%s\n", line.c_str());
                    break;
                }
                std::fill(responseBuffer.begin(), responseBuffer.end(), 0);
                auto* response = reinterpret_cast<seccomp_notif_resp*>(responseBuffer.data());
                response->id = request->id;
                response->flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, response);  // fails only if the task died
            }
        }
        if (p.revents & (POLLHUP | POLLERR)) break;
    }
    int status = 0;
    while (waitpid(gChild, &status, 0) < 0 && errno == EINTR) {
    }
    std::fclose(log);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}
