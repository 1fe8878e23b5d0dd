// Save and load of a store with 200 keys, as a program start opens several:
// plain and with a password.
#include "propertyset/PropertySet.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using sharbox::IPropertySet;
using sharbox::PropertySet;
using vx::ComPtr;
using vx::Variant;
using vx::WideString;

// Save and Load each get a file name and a password from the registered benchmarks and build their
// stores through Store and FilledStore; an empty password selects the plain form. The loading
// benchmarks write their own file before timing starts, so they run without the saving ones. Files
// go to one temporary folder, which main removes after the benchmarks have run.
constexpr int kKeys = 200;

std::filesystem::path Folder()
{
    // The initializer of this static runs once per process, so later calls return the folder made
    // by the first.
    static const std::filesystem::path folder = [] {
        std::string pattern = (std::filesystem::temp_directory_path() / "kelvo-bench-XXXXXX").string();
        // mkdtemp replaces the six X's in place, so it needs a writable string, and pattern holds
        // the real name afterwards.
        if (!::mkdtemp(pattern.data()))
            std::abort();
        return std::filesystem::path(pattern);
    }();
    return folder;
}

ComPtr<IPropertySet> Store(const std::string& file, const char16_t* password)
{
    ComPtr<IPropertySet> set;
    PropertySet::CreateInstance(IPropertySet::iid, set.VoidAddress());
    set->Set_SaveFormat(sharbox::sfXMLFile);
    WideString location = vx::Utf8ToWide((Folder() / file).string());
    // The password travels inside the save location, after a question mark: "secret.dat" with
    // "password" ends in "secret.dat?password".
    if (*password)
        location += WideString(u"?") + password;
    set->Set_SaveLocation(location);
    return set;
}

// 200 keys of the kinds a configuration holds: texts, numbers and flags.
ComPtr<IPropertySet> FilledStore(const std::string& file, const char16_t* password)
{
    auto set = Store(file, password);
    for (int i = 0; i < kKeys; ++i) {
        const WideString name = vx::Utf8ToWide("key" + std::to_string(i));
        // The remainder deals out the kinds evenly, 50 keys of each for 200 keys.
        switch (i % 4) {
        case 0: set->AddNew(name, u"", Variant(vx::Utf8ToWide("value number " + std::to_string(i))), sharbox::vtBSTR,
                            -1, -1, -1, nullptr); break;
        case 1: set->AddNew(name, u"", Variant(std::int32_t{i * 1000}), sharbox::vtI4, -1, -1, -1, nullptr); break;
        case 2: set->AddNew(name, u"", Variant(i / 7.0), sharbox::vtR8, -1, -1, -1, nullptr); break;
        // Here i is 3, 7, 11, 15 and so on, so the flags are mixed: true for 3 and 15, false for 7
        // and 11.
        default: set->AddNew(name, u"", Variant(i % 3 == 0), sharbox::vtVARIANT, -1, -1, -1, nullptr); break;
        }
    }
    return set;
}

void Save(benchmark::State& state, const std::string& file, const char16_t* password)
{
    const auto set = FilledStore(file, password);
    for (auto _ : state) {
        PropertySet::From(set.Get())->SetOwnChanged(true); // written every time
        if (set->Save() != vx::S_OK)
            state.SkipWithError("save failed");
    }
}

void Load(benchmark::State& state, const std::string& file, const char16_t* password)
{
    FilledStore(file, password)->Save();
    for (auto _ : state) {
        // A fresh store is made in each pass, so its creation is part of the measured time.
        const auto set = Store(file, password);
        if (set->Load(vx::VARIANT_TRUE) != vx::S_OK)
            state.SkipWithError("load failed");
    }
}

void BM_SavePlain(benchmark::State& state) { Save(state, "plain.xml", u""); }
void BM_SavePassword(benchmark::State& state) { Save(state, "secret.dat", u"password"); }
void BM_LoadPlain(benchmark::State& state) { Load(state, "plain.xml", u""); }
void BM_LoadPassword(benchmark::State& state) { Load(state, "secret.dat", u"password"); }

BENCHMARK(BM_SavePlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SavePassword)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPlain)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadPassword)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::filesystem::remove_all(Folder());
    return 0;
}
