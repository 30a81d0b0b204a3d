// measure_peak OUTPUT PROGRAM [ARGS...]: runs PROGRAM and writes to OUTPUT, on one line, the
// peak resident memory (KiB) of it and of the processes it waited for, their processor time
// (microseconds) and its exit status (128 + signal when killed). The tests start the installer
// through it because a process records, when it runs a new program, the peak of the program
// it was until then: started straight from a test process of a gigabyte, the installer's peak
// would read as that gigabyte. From this small process it reads as its own.
#include <cstdio>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: measure_peak OUTPUT PROGRAM [ARGS...]\n");
        return 2;
    }
    const pid_t child = ::fork();
    if (child < 0)
        return 2;
    if (child == 0) {
        ::execv(argv[2], argv + 2);
        ::_exit(127);
    }
    int status = 0;
    rusage usage{};
    if (::wait4(child, &status, 0, &usage) != child)
        return 2;
    std::FILE* out = std::fopen(argv[1], "w");
    if (out == nullptr)
        return 2;
    const long long cpu_us
        = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000LL + usage.ru_utime.tv_usec + usage.ru_stime.tv_usec;
    std::fprintf(out, "%ld %lld %d\n", usage.ru_maxrss, cpu_us,
                 WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    std::fclose(out);
    return 0;
}
