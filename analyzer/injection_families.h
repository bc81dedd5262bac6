#pragma once

#include <set>
#include <string>
#include <vector>

// The routes by which a program puts its code into another process, each under every name a
// program can reach it by: the documented functions, their native-layer forms (Nt*, Zw*, Rtl*)
// and the newer forms of the current SDK.
enum class InjectionRoute {
    AllocateWriteStart,  // memory allocated and written in another process, then a thread started
    SectionMapping,      // a section created and mapped into another process
};

struct InjectionFamily {
    InjectionRoute route;
    const char* label;  // the phrase a reason line names the family by
    // The steps of the route: the family holds when every step has one of its names present.
    std::vector<std::vector<std::string>> steps;
    // Whether names kept as C strings count (beside imported and recovered ones). Runtimes
    // (script engines, .NET hosts) keep the section functions' names as strings for lookups
    // made on request, so for that route only what is imported or recovered counts.
    bool standingNamesCount;
};

// The families, in the order reasons name them.
const std::vector<InjectionFamily>& injectionFamilies();

// Every name of every family, for the import and string checks.
const std::set<std::string>& injectionNames();

// The families whose every step has a name in `names` or, where the family lets standing names
// count, in `standing` (compared whole, byte for byte), in table order.
std::vector<const InjectionFamily*> familiesPresent(
    const std::set<std::string>& names,
    const std::set<std::string>& standing = std::set<std::string>());

// The functions that find or load other functions by name: a program that can reach them can
// call whatever name it holds.
const std::set<std::string>& finderNames();

// The names a program may hide (by hash, XOR or built on the stack) for its recovery to count:
// dorsik's capability names, the full forms of travesk2's seven names, the injection families'
// names and the finders, each once, sorted.
const std::vector<std::string>& recoverableNames();
