// A real OpenSSH server on 127.0.0.1 for the end-to-end test of remote adapters: Debian's sshd
// started as a child (-D -e) on a free port, with a host key, a configuration and an authorized
// key made for the run in a temporary folder, and a wrapper around the real ssh that reaches it
// with a configuration of its own (the key, the port, the host key as the only known one,
// checked strictly), to be named by VARNEK_SSH. Nothing of the user's or the system's SSH
// configuration is read on either side.
// The server can only log in as the user who runs it (as root it may log in as anyone, and
// logs in as root): the bench is the same user, its sessions get XDG_RUNTIME_DIR set to the
// bench's runtime folder (SetEnv), so that the bench has simulators of its own.
// Started with posix_spawn rather than QProcess, as the simulator is (see SimulatorProcess.h).
#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>
#include <QThread>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <netinet/in.h>
#include <pwd.h>
#include <spawn.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace remote_test {

class OpenSshServer {
public:
    static constexpr const char* serverProgram = "/usr/sbin/sshd";
    static constexpr const char* clientProgram = "/usr/bin/ssh";
    static constexpr const char* keyProgram = "/usr/bin/ssh-keygen";

    // What is missing for a run, or empty when OpenSSH's programs are all there.
    static QString Missing() {
        for (const char* program : {serverProgram, clientProgram, keyProgram})
            if (!QFileInfo(QString::fromLatin1(program)).isExecutable())
                return QStringLiteral("%1 is not installed (Debian: openssh-server, openssh-client)")
                    .arg(QString::fromLatin1(program));
        return {};
    }

    // benchRuntimeFolder: XDG_RUNTIME_DIR of the sessions the server starts.
    explicit OpenSshServer(const QString& benchRuntimeFolder) {
        ::chmod(folder_.path().toLocal8Bit().constData(), 0700);
        problem_ = start(benchRuntimeFolder);
    }
    ~OpenSshServer() {
        if (pid_ <= 0) return;
        // The listener's end leaves its connections running, and the desk's shared connection
        // (ControlPersist) would keep one for a minute: they end first.
        for (const QString& process : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
            QFile stat(QStringLiteral("/proc/%1/stat").arg(process));
            if (!stat.open(QIODevice::ReadOnly)) continue;
            // "pid (name) state ppid ...": the name may hold blanks, so count from its end.
            const QByteArray fields = stat.readAll();
            const QList<QByteArray> after = fields.mid(fields.lastIndexOf(')') + 2).split(' ');
            if (after.size() > 1 && after[1].toInt() == pid_) ::kill(process.toInt(), SIGTERM);
        }
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    OpenSshServer(const OpenSshServer&) = delete;
    OpenSshServer& operator=(const OpenSshServer&) = delete;

    // Empty when the server listens; otherwise what went wrong, with the server's own log.
    QString Problem() const { return problem_; }
    // The program to name in VARNEK_SSH: the real ssh with the run's configuration.
    QString SshProgram() const { return path("ssh"); }
    // What the server wrote (-e: its log goes to standard error), for a failure's message.
    QByteArray Log() const {
        QFile file(path("sshd.log"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private:
    QString path(const char* name) const { return folder_.filePath(QString::fromLatin1(name)); }

    bool write(const char* name, const QByteArray& text, QFile::Permissions permissions) const {
        QFile file(path(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(text) != text.size())
            return false;
        file.close();
        return file.setPermissions(permissions);
    }

    // Spawns `words` with standard output and error into `log`; its process id, or -1.
    static pid_t spawn(std::vector<std::string> words, const QString& log) {
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
        const std::string logPath = log.toStdString();
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logPath.c_str(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return spawned == 0 ? pid : -1;
    }

    bool makeKey(const char* name) const {
        const pid_t pid = spawn({keyProgram, "-q", "-t", "ed25519", "-N", "", "-C", "varnek-test", "-f",
                                 path(name).toStdString()},
                                path("ssh-keygen.log"));
        int status = 0;
        return pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    QByteArray read(const char* name) const {
        QFile file(path(name));
        return file.open(QIODevice::ReadOnly) ? file.readAll().trimmed() : QByteArray();
    }

    // A port on 127.0.0.1 that nobody listens on just now (the kernel's choice).
    static int freePort() {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return 0;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof(address);
        int port = 0;
        if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &size) == 0)
            port = ntohs(address.sin_port);
        ::close(probe);
        return port;
    }

    QString start(const QString& benchRuntimeFolder) {
        if (const QString missing = Missing(); !missing.isEmpty()) return missing;
        if (!makeKey("host_key") || !makeKey("user_key"))
            return QStringLiteral("ssh-keygen failed: ") + QString::fromLocal8Bit(read("ssh-keygen.log"));
        const passwd* user = ::getpwuid(::getuid());
        if (user == nullptr) return QStringLiteral("this user has no name");
        // As root, sshd wants its privilege separation folder (Debian's tmpfiles make it at boot,
        // a container may lack it).
        if (::getuid() == 0) ::mkdir("/run/sshd", 0755);

        const QByteArray folder = folder_.path().toLocal8Bit();
        const QByteArray hostKey = read("host_key.pub");
        const QByteArray userKey = read("user_key.pub");
        if (!write("authorized_keys", userKey + '\n', QFile::ReadOwner | QFile::WriteOwner))
            return QStringLiteral("cannot write authorized_keys");

        QString lastStart;
        // Another program may take the free port before sshd binds it: then a new one.
        for (int attempt = 0; attempt < 3; ++attempt) {
            port_ = freePort();
            const QByteArray port = QByteArray::number(port_);
            const QByteArray server = "ListenAddress 127.0.0.1\n"
                                      "Port " +
                                      port +
                                      "\n"
                                      "HostKey " +
                                      folder +
                                      "/host_key\n"
                                      "AuthorizedKeysFile " +
                                      folder +
                                      "/authorized_keys\n"
                                      "PubkeyAuthentication yes\n"
                                      "PasswordAuthentication no\n"
                                      "KbdInteractiveAuthentication no\n"
                                      "PermitRootLogin prohibit-password\n"
                                      "UsePAM no\n"
                                      "StrictModes no\n"
                                      "PidFile " +
                                      folder +
                                      "/sshd.pid\n"
                                      "PrintMotd no\n"
                                      "SetEnv XDG_RUNTIME_DIR=" +
                                      benchRuntimeFolder.toLocal8Bit() + "\n";
            const QByteArray client = "Host *\n"
                                      "  Port " +
                                      port +
                                      "\n"
                                      "  User " +
                                      QByteArray(user->pw_name) +
                                      "\n"
                                      "  IdentityFile " +
                                      folder +
                                      "/user_key\n"
                                      "  IdentitiesOnly yes\n"
                                      "  IdentityAgent none\n"
                                      "  UserKnownHostsFile " +
                                      folder +
                                      "/known_hosts\n"
                                      "  GlobalKnownHostsFile /dev/null\n"
                                      "  StrictHostKeyChecking yes\n"
                                      "  PasswordAuthentication no\n"
                                      "  KbdInteractiveAuthentication no\n";
            const QByteArray wrapper =
                "#!/bin/sh\nexec " + QByteArray(clientProgram) + " -F '" + folder + "/ssh_config' \"$@\"\n";
            const QFile::Permissions mine = QFile::ReadOwner | QFile::WriteOwner;
            if (!write("sshd_config", server, mine) || !write("ssh_config", client, mine) ||
                !write("known_hosts", "[127.0.0.1]:" + port + ' ' + hostKey + '\n', mine) ||
                !write("ssh", wrapper, mine | QFile::ExeOwner))
                return QStringLiteral("cannot write the configuration in ") + folder_.path();

            pid_ =
                spawn({serverProgram, "-D", "-e", "-f", path("sshd_config").toStdString()}, path("sshd.log"));
            if (pid_ <= 0) return QStringLiteral("cannot start ") + QLatin1String(serverProgram);
            QDeadlineTimer deadline(10000);
            while (!deadline.hasExpired()) {
                if (Log().contains("Server listening on 127.0.0.1 port " + port)) return {};
                int status = 0;
                if (::waitpid(pid_, &status, WNOHANG) == pid_) {
                    pid_ = -1;
                    break;
                }
                QThread::msleep(20);
            }
            lastStart = QString::fromLocal8Bit(Log());
            if (pid_ > 0) {
                ::kill(pid_, SIGTERM);
                ::waitpid(pid_, nullptr, 0);
                pid_ = -1;
            }
            QFile::remove(path("sshd.log"));
        }
        return QStringLiteral("sshd did not start listening:\n") + lastStart;
    }

    QTemporaryDir folder_;
    pid_t pid_ = -1;
    int port_ = 0;
    QString problem_;
};

} // namespace remote_test
