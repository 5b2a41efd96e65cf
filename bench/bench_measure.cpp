// Runs one program and reports its wall time and its own peak memory:
//
//   bench_measure PROGRAM ARG...
//
// prints the program's output, then one line
// "wall-milliseconds peak-kilobytes exit-code".
//
// The peak is the ru_maxrss that wait4() gives for the child. Linux counts in
// it the resident set of the process the child was forked from (the copy
// made by fork is recorded again when the child calls exec), so the program
// must be started by a small process: this one loads no Qt, and a fork copies
// only its few pages of its own (a child running /bin/true through it shows
// about the same peak as under /usr/bin/time). A benchmark that holds large
// data starts its sides through it.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

int main(int argc, char *argv[])
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    std::fflush(stdout);
    const auto start = std::chrono::steady_clock::now();
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return 1;
    }
    if (pid == 0) {
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid) {
        std::perror("wait4");
        return 1;
    }
    const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    std::printf("%.1f %ld %d\n", ms, usage.ru_maxrss, code);
    return 0;
}
