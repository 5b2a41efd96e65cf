// Runs a herd benchmark at several herd sizes and prints how each of its
// headline figures grows with the herd:
//
//   bench_growth [--sizes 5000,20000,35000,50000] PROGRAM [ARG...]
//
// PROGRAM is started once per size with "--animals N" after its own
// arguments; its "figure: <name> = <value> <unit>" lines are collected. The
// table gives each figure per size and its growth from the first size to
// each later one, beside the growth of the herd itself: a figure that grows
// like the herd is linear, one that grows faster is worse than linear.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

struct Figure
{
    std::string unit;
    std::map<int, double> bySize;
};

std::vector<int> parseSizes(const char *text)
{
    std::vector<int> sizes;
    for (const char *at = text; *at;) {
        char *end = nullptr;
        const long size = std::strtol(at, &end, 10);
        if (end == at || size <= 0 || (*end && *end != ',')) {
            std::fprintf(stderr, "--sizes takes whole numbers above 0, separated by commas\n");
            std::exit(2);
        }
        sizes.push_back(int(size));
        at = *end ? end + 1 : end;
    }
    return sizes;
}

// Runs the program with "--animals size" and returns its output, echoed to
// our standard error as it comes so that a long run shows progress.
bool runOnce(std::vector<std::string> args, int size, std::string &output)
{
    args.push_back("--animals");
    args.push_back(std::to_string(size));
    std::vector<char *> argv;
    for (std::string &arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);

    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        std::perror("pipe");
        return false;
    }
    const pid_t pid = fork();
    if (pid < 0) {
        std::perror("fork");
        return false;
    }
    if (pid == 0) {
        dup2(pipeEnds[1], STDOUT_FILENO);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        execvp(argv[0], argv.data());
        std::perror(argv[0]);
        _exit(127);
    }
    close(pipeEnds[1]);
    char buffer[4096];
    ssize_t got = 0;
    while ((got = read(pipeEnds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, std::size_t(got));
        std::fwrite(buffer, 1, std::size_t(got), stderr);
    }
    close(pipeEnds[0]);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) == 127) {
        std::fprintf(stderr, "%s --animals %d failed\n", argv[0], size);
        return false;
    }
    // A benchmark that misses a target ends with a code of its own; its
    // figures still count.
    if (WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "%s --animals %d ended with code %d\n", argv[0], size, WEXITSTATUS(status));
    return true;
}

void collect(const std::string &output, int size, std::vector<std::string> &order,
             std::map<std::string, Figure> &figures)
{
    static const char kPrefix[] = "figure: ";
    std::size_t at = 0;
    while (at < output.size()) {
        std::size_t end = output.find('\n', at);
        if (end == std::string::npos)
            end = output.size();
        const std::string line = output.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, sizeof kPrefix - 1, kPrefix) != 0)
            continue;
        const std::size_t equals = line.rfind(" = ");
        if (equals == std::string::npos)
            continue;
        const std::string name = line.substr(sizeof kPrefix - 1, equals - (sizeof kPrefix - 1));
        const char *number = line.c_str() + equals + 3;
        char *unitAt = nullptr;
        const double value = std::strtod(number, &unitAt);
        if (unitAt == number)
            continue;
        while (*unitAt == ' ')
            ++unitAt;
        if (!figures.count(name))
            order.push_back(name);
        Figure &figure = figures[name];
        figure.unit = unitAt;
        figure.bySize[size] = value;
    }
}

} // namespace

int main(int argc, char *argv[])
{
    std::vector<int> sizes{5000, 20000, 35000, 50000};
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "--sizes") == 0) {
        sizes = parseSizes(argv[2]);
        first = 3;
    }
    if (first >= argc || sizes.empty()) {
        std::fprintf(stderr, "usage: %s [--sizes 5000,20000,35000,50000] PROGRAM [ARG...]\n", argv[0]);
        return 2;
    }
    const std::vector<std::string> args(argv + first, argv + argc);

    std::vector<std::string> order;
    std::map<std::string, Figure> figures;
    for (int size : sizes) {
        std::string output;
        if (!runOnce(args, size, output))
            return 1;
        collect(output, size, order, figures);
    }
    if (order.empty()) {
        std::fprintf(stderr, "%s printed no figures\n", args.front().c_str());
        return 1;
    }

    std::printf("\n%s by herd size; (xN) is the growth from %d animals\n", args.front().c_str(), sizes.front());
    std::printf("%-44s", "herd size");
    for (int size : sizes)
        std::printf(" %19d", size);
    std::printf("\n%-44s", "  growth of the herd");
    for (int size : sizes)
        std::printf(" %18.2fx", double(size) / sizes.front());
    std::printf("\n");
    for (const std::string &name : order) {
        const Figure &figure = figures.at(name);
        const std::string label = name + " (" + figure.unit + ")";
        std::printf("%-44s", label.c_str());
        const auto base = figure.bySize.find(sizes.front());
        for (int size : sizes) {
            const auto value = figure.bySize.find(size);
            if (value == figure.bySize.end()) {
                std::printf(" %19s", "-");
                continue;
            }
            char growth[32] = "";
            if (base != figure.bySize.end() && base->second > 0)
                std::snprintf(growth, sizeof growth, "(x%.2f)", value->second / base->second);
            std::printf(" %10.2f %8s", value->second, growth);
        }
        std::printf("\n");
    }
    return 0;
}
