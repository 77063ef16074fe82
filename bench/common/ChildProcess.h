/*
 * Starts a program with its output on a pipe and gathers what it printed and used. spawn returns a
 * Child holding the pid and pipe ends; readLine can take early lines from out, and finish then
 * reads the rest, reaps the process and fills a Finished. finish must run once per Child and
 * leaves in open, so a caller that kept standard input closes it, beforehand if the program waits
 * for its end.
 */
#pragma once
// Child processes for the benchmarks, started with posix_spawn rather than QProcess so that wait4
// gives each child's own CPU time and peak RSS.
#include <QByteArray>
#include <QFile>
#include <QHash>
#include <QString>
#include <QStringList>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace mirvelta::childprocess {

struct Child {
    pid_t pid = -1;
    int out = -1; // its standard output
    int in = -1;  // its standard input (server only)
};

struct Finished {
    // Raw wait status, to be read with WIFEXITED and WEXITSTATUS: exit code 1 is stored as 256.
    int status = 0;
    double cpuSeconds = 0; // user and system together
    double systemSeconds = 0;
    qint64 maxRssKiB = 0;
    qint64 switches = 0; // voluntary and involuntary context switches
    QByteArray output;
};

inline Child spawn(const QStringList &args, bool keepStdin = false, const QString &stderrFile = {})
{
    int outPipe[2];
    int inPipe[2] = {-1, -1};
    // Close-on-exec keeps these ends out of other children, where a stray write end would hold
    // back end of file; the dup2 copies below lose the flag.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || (keepStdin && pipe2(inPipe, O_CLOEXEC) != 0)) {
        perror("pipe");
        exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], 1);
    if (keepStdin)
        posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
    else
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!stderrFile.isEmpty())
        posix_spawn_file_actions_addopen(&actions, 2, QFile::encodeName(stderrFile).constData(),
                                         O_WRONLY | O_CREAT | O_APPEND, 0600);
    // Owns the bytes argv points into, so it must outlive the posix_spawn call.
    std::vector<QByteArray> storage;
    for (const QString &a : args)
        storage.push_back(QFile::encodeName(a));
    std::vector<char *> argv;
    for (auto &s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    Child child;
    const int rc = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held this write end, finish would never see end of file.
    close(outPipe[1]);
    if (keepStdin)
        close(inPipe[0]);
    if (rc != 0) {
        fprintf(stderr, "cannot start %s: %s\n", argv[0], strerror(rc));
        exit(1);
    }
    child.out = outPipe[0];
    child.in = inPipe[1];
    return child;
}

inline QByteArray readLine(int fd)
{
    QByteArray line;
    char c;
    // Reading single bytes leaves everything after the newline in the pipe for finish.
    while (read(fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

inline Finished finish(Child &child)
{
    Finished f;
    char buffer[4096];
    // Drained before waiting, since a child blocked on a full pipe would never exit.
    for (;;) {
        const ssize_t n = read(child.out, buffer, sizeof buffer);
        if (n > 0)
            f.output.append(buffer, n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    close(child.out);
    struct rusage usage {};
    while (wait4(child.pid, &f.status, 0, &usage) < 0 && errno == EINTR) {
    }
    f.systemSeconds = double(usage.ru_stime.tv_sec) + double(usage.ru_stime.tv_usec) / 1e6;
    f.cpuSeconds = double(usage.ru_utime.tv_sec) + double(usage.ru_utime.tv_usec) / 1e6 + f.systemSeconds;
    f.maxRssKiB = usage.ru_maxrss;
    f.switches = usage.ru_nvcsw + usage.ru_nivcsw;
    return f;
}

// The "name=value" words of one line of output.
inline QHash<QByteArray, QByteArray> fields(const QByteArray &line)
{
    QHash<QByteArray, QByteArray> out;
    for (const QByteArray &word : line.trimmed().split(' ')) {
        const int eq = word.indexOf('=');
        // Splits at the first '=', so "a=b=c" gives a → "b=c"; "=x" and "x" are dropped, and a
        // repeated name keeps its last value.
        if (eq > 0)
            out.insert(word.left(eq), word.mid(eq + 1));
    }
    return out;
}

} // namespace mirvelta::childprocess
