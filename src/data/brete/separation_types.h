#pragma once

#include "util/json.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

namespace bovira::brete {

// A session has at most this many separation groups, numbered 1 to 6, and at
// most this many immediate-separation rule groups.
inline constexpr int kMaxSepGroups = 6;

// The palette colour of a group number: 1 "#e53935", 2 "#1e88e5", 3 "#43a047",
// 4 "#fb8c00", 5 "#8e24aa", 6 "#00897b". Numbers outside 1 to 6 (a rule group
// numbered by its place beyond the sixth) take the palette in turn: 7 is
// coloured as 1, 0 as 6.
QString sepPaletteColor(int n);

// One separation group (pen or gate): its number and its colour, a text that
// starts with "#".
struct SepGroup
{
    int n = 1;
    QString color = sepPaletteColor(1);

    // A group with its number's palette colour.
    static SepGroup numbered(int n);
    // Tolerant reading: "n" (or "number") from 1 to 6, else 1; "color"
    // trimmed when it starts with "#", else the number's palette colour.
    // Never fails, whatever `object` holds.
    static SepGroup fromJson(const Json &object);
    // {"n", "color"}.
    Json toJson() const;

    bool operator==(const SepGroup &) const = default;
};

// One immediate-separation rule over an animal's value: `field` is a key of
// the rule-field table, `op` the operator ("gte", "lte", "gt", "lt", "eq",
// "between" for number fields; "eq", "neq" for choice fields), `value` and
// `value2` (the second bound of "between") the texts as typed.
struct ImmRule
{
    QString field = QStringLiteral("weight_kg");
    QString op = QStringLiteral("gte");
    QString value;
    QString value2;

    // Each of the four keys as text, or its default when absent or null.
    // Other keys are skipped. Never fails.
    static ImmRule fromJson(const Json &object);
    // {"field", "op", "value", "value2"}, all texts.
    Json toJson() const;

    bool operator==(const ImmRule &) const = default;
};

// A rule group: the rules are alternatives, any one that holds sends the
// animal to the group.
struct ImmGroup
{
    int n = 1;
    QString color = sepPaletteColor(1);
    QList<ImmRule> rules;

    // A group without rules, with its number's palette colour.
    static ImmGroup numbered(int n);
    // `position` is the element's 1-based place in the list it came from: the
    // number when "n" and "number" give none from 1 to 6. Never fails.
    static ImmGroup fromJson(const Json &object, int position);
    // {"n", "color", "rules"}.
    Json toJson() const;

    bool operator==(const ImmGroup &) const = default;
};

// The immediate-separation configuration of a session.
struct ImmConfig
{
    bool enabled = false;
    QList<ImmGroup> groups = defaultImmGroups();

    // Rule groups 1 and 2 without rules.
    static QList<ImmGroup> defaultImmGroups();
    // Reads the current form ("groups") and the older one ("left", "right");
    // anything that is not an object counts as an empty object. The result
    // has 2 to 6 groups of distinct numbers, sorted by number. Never fails.
    static ImmConfig fromJson(const Json &object);
    // {"enabled", "groups"}.
    Json toJson() const;

    bool operator==(const ImmConfig &) const = default;
};

// A session's separation settings: its groups, which animal is in which
// group, and its immediate-separation rules. Mutable: the chute repository
// and the work page change the fields in place.
struct SessionSepState
{
    QList<SepGroup> separations = defaultSepGroups();
    // Animal id to group number.
    QMap<QString, int> assignments;
    ImmConfig immediate;

    // Groups 1 "#e53935" and 2 "#1e88e5".
    static QList<SepGroup> defaultSepGroups();
    // The first 6 groups, each number from 1 to 6 kept once (the first
    // wins), sorted by number; the default groups when fewer than 2 remain.
    static QList<SepGroup> normalizeSeps(const QList<SepGroup> &groups);
    // Reads "separations", "assignments" (or "separation_assignments") and
    // "immediate_separation" (or "immediate"); anything unusable gives the
    // defaults. Never fails.
    static SessionSepState fromJson(const Json &object);
    // {"separations", "assignments", "immediate_separation"}.
    Json toJson() const;

    bool operator==(const SessionSepState &) const = default;
};

// A matching rule group and the descriptions of its rules that held, in
// rule order.
struct ImmHit
{
    ImmGroup group;
    QStringList reasons;

    bool operator==(const ImmHit &) const = default;
};

enum class ImmFieldType { Number, Choice };

struct ImmFieldOption
{
    QString label;
    QString value;

    bool operator==(const ImmFieldOption &) const = default;
};

// A row of the rule-field table: the field's key, its label, whether it
// holds a number or one of a list of codes, and those codes.
struct ImmFieldMeta
{
    QString key;
    QString label;
    ImmFieldType type = ImmFieldType::Number;
    QList<ImmFieldOption> options;

    bool operator==(const ImmFieldMeta &) const = default;
};

} // namespace bovira::brete
