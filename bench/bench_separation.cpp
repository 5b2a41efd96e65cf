// Times the chute's immediate-separation evaluation of one animal against an
// enabled configuration of 6 rule groups with 4 rules each (number rules on
// weight and age, choice rules on sex, category and breed), as the work page
// runs it on every weight change: evaluateImmediate with its rule
// descriptions. The baseline evaluates the same rules already parsed into
// numbers and codes, with plain comparisons, and gives the same hits.

#include "data/brete/separation_rules.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace bovira;
using namespace bovira::brete;

namespace {

// 20000 calls go round the eight animals 2500 times each, so every round times the same mix.
constexpr int kCalls = 20000;
// The fastest of the rounds counts, which leaves out slowdowns caused by other work on the
// machine.
constexpr int kRounds = 5;
constexpr double kTargetMicros = 100.0; // 0.1 ms per animal

// Must stay in step with plainRules(): main() compares what both sides find, so a bound or code
// changed only here can end the run with code 2.
ImmConfig makeConfig()
{
    ImmConfig config;
    config.enabled = true;
    // Leaves exactly the six groups appended below, whatever a new ImmConfig starts with.
    config.groups.clear();
    for (int n = 1; n <= 6; ++n) {
        const QString low = QString::number(150 + 50 * n);
        // The upper bound is written with a decimal comma: for n = 1 the range is "200" to
        // "250,5", which plainRules() holds as 200.0 and 250.5.
        const QString high = QString::number(200 + 50 * n) + QStringLiteral(",5");
        config.groups.append(ImmGroup{n, sepPaletteColor(n),
                                      {ImmRule{"weight_kg", "between", low, high},
                                       ImmRule{"age_months", "lt", QString::number(6 + n), {}},
                                       ImmRule{"sex", n % 2 ? "eq" : "neq", "F", {}},
                                       ImmRule{"breed", "eq", n % 3 ? "nelore" : "angus", {}}}});
    }
    return config;
}

// The same rules as plain values.
struct PlainRule
{
    // Between and Less read weight and age directly; field only chooses between sex and breed for
    // Equal and NotEqual.
    enum Kind { Between, Less, Equal, NotEqual } kind;
    int field; // 0 weight, 1 age, 2 sex, 3 breed
    double a = 0;
    double b = 0;
    // Stays null for the number rules, but Equal and NotEqual need it set.
    const char *code = nullptr;
};

struct PlainAnimal
{
    double weight;
    double age;
    QString sex;
    QString breed;
};

std::vector<std::vector<PlainRule>> plainRules()
{
    std::vector<std::vector<PlainRule>> groups;
    for (int n = 1; n <= 6; ++n) {
        groups.push_back({PlainRule{PlainRule::Between, 0, 150.0 + 50 * n, 200.5 + 50 * n},
                          PlainRule{PlainRule::Less, 1, 6.0 + n},
                          PlainRule{n % 2 ? PlainRule::Equal : PlainRule::NotEqual, 2, 0, 0, "F"},
                          PlainRule{PlainRule::Equal, 3, 0, 0, n % 3 ? "nelore" : "angus"}});
    }
    return groups;
}

// One holding rule is enough for a group to count. Each such group adds ten times its number plus
// its count of holding rules, at most 4, so the two don't run together. The first animal (180 kg,
// 4 months, M, nelore) gives 12 + 23 + 31 + 43 + 52 + 62 = 223.
int plainEvaluate(const std::vector<std::vector<PlainRule>> &groups, const PlainAnimal &animal)
{
    int hits = 0;
    for (std::size_t g = 0; g < groups.size(); ++g) {
        int reasons = 0;
        for (const PlainRule &rule : groups[g]) {
            bool holds = false;
            switch (rule.kind) {
            case PlainRule::Between:
                holds = rule.a <= animal.weight && animal.weight <= rule.b;
                break;
            case PlainRule::Less:
                holds = animal.age < rule.a;
                break;
            case PlainRule::Equal:
                holds = (rule.field == 2 ? animal.sex : animal.breed) == QLatin1String(rule.code);
                break;
            case PlainRule::NotEqual:
                holds = (rule.field == 2 ? animal.sex : animal.breed) != QLatin1String(rule.code);
                break;
            }
            reasons += holds ? 1 : 0;
        }
        if (reasons > 0)
            hits += int(g + 1) * 10 + reasons;
    }
    return hits;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const ImmConfig config = makeConfig();
    const std::vector<std::vector<PlainRule>> plain = plainRules();

    // A few animals in turn, so that the hits differ from call to call.
    std::vector<ImmAnimalValues> animals;
    std::vector<PlainAnimal> plainAnimals;
    const QStringList breeds{"nelore", "angus", "brahman"};
    for (int i = 0; i < 8; ++i) {
        // Runs from 180 to 442.5 kg: the first animal is below every weight range, and none
        // reaches group 6, which starts at 450.
        const double weight = 180.0 + 37.5 * i;
        const qint64 age = 4 + i;
        const QString sex = i % 2 ? QStringLiteral("F") : QStringLiteral("M");
        const QString breed = breeds.at(i % 3);
        animals.push_back(ImmAnimalValues{{"weight_kg", weight}, {"age_months", age}, {"sex", sex}, {"breed", breed},
                                          {"category", QString()}, {"pregnancy_status", QString()},
                                          {"status", QStringLiteral("active")}});
        plainAnimals.push_back(PlainAnimal{weight, double(age), sex, breed});
    }

    // Both sums run over all rounds and are compared at the end, which also keeps the timed
    // results in use.
    long long ourSum = 0;
    long long plainSum = 0;
    // Larger than any real time, so the first round always replaces it.
    double ours = 1e18;
    double base = 1e18;
    for (int round = 0; round < kRounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        for (int i = 0; i < kCalls; ++i) {
            const QList<ImmHit> hits = evaluateImmediate(config, animals[std::size_t(i) % animals.size()]);
            for (const ImmHit &hit : hits)
                ourSum += hit.group.n * 10 + hit.reasons.size();
        }
        // Nanoseconds for the whole loop become microseconds per call: 100 ms over 20000 calls is
        // 5 us. The walk over the hits is included.
        ours = std::min(ours, double(timer.nsecsElapsed()) / 1000.0 / kCalls);

        // Starts from zero again, so the baseline's time leaves out the loop above.
        timer.restart();
        for (int i = 0; i < kCalls; ++i)
            plainSum += plainEvaluate(plain, plainAnimals[std::size_t(i) % plainAnimals.size()]);
        base = std::min(base, double(timer.nsecsElapsed()) / 1000.0 / kCalls);
    }
    // Checked before any figure is printed, since a ratio between differing evaluations would mean
    // nothing.
    if (ourSum != plainSum) {
        std::fprintf(stderr, "the two evaluations disagree: %lld against %lld\n", ourSum, plainSum);
        return 2;
    }
    std::printf("immediate separation: 6 groups of 4 rules against one animal (%d calls, best of %d)\n", kCalls,
                kRounds);
    std::printf("  evaluateImmediate:  %8.2f us per animal\n", ours);
    std::printf("  plain comparisons:  %8.2f us per animal\n", base);
    std::printf("  ratio:              %8.1f\n", ours / base);
    std::printf("  target:             %8.2f us per animal (%s)\n", kTargetMicros,
                ours <= kTargetMicros ? "met" : "missed");
    // Only the evaluateImmediate time decides between 0 and 1; the ratio is just for information.
    return ours <= kTargetMicros ? 0 : 1;
}
