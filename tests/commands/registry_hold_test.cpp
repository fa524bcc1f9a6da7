// A held command registry: lookups wait until the thread preparing the commands releases it, and then
// see every command it added; a registry never held answers at once.
#include "lib/command_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace quorvel {
namespace {

using namespace std::chrono_literals;

CommandSpec named(const std::string& name) {
    CommandSpec spec;
    spec.name = name;
    spec.body = [](CommandContext&) -> Result<OrderedJson> { return OrderedJson(); };
    return spec;
}

TEST(RegistryHoldTest, LookupsWaitForReleaseAndThenSeeTheAddedCommands) {
    CommandRegistry registry;
    registry.hold();
    std::atomic<bool> released{false};
    auto found = std::async(std::launch::async, [&] {
        const CommandSpec* spec = registry.find("late_command");
        return std::make_pair(spec ? spec->name : std::string("(none)"), released.load());
    });
    auto listed = std::async(std::launch::async, [&] { return registry.all().size(); });
    EXPECT_EQ(found.wait_for(100ms), std::future_status::timeout);
    EXPECT_EQ(listed.wait_for(0ms), std::future_status::timeout);

    registry.add(named("late_command"));
    registry.add(named("other_command"));
    released = true;
    registry.release();
    auto [name, after_release] = found.get();
    EXPECT_EQ(name, "late_command");
    EXPECT_TRUE(after_release);
    EXPECT_EQ(listed.get(), 2u);
    EXPECT_EQ(registry.find("missing_command"), nullptr);
}

TEST(RegistryHoldTest, ARegistryNeverHeldAnswersAtOnce) {
    CommandRegistry registry;
    registry.add(named("known_command"));
    ASSERT_NE(registry.find("known_command"), nullptr);
    EXPECT_EQ(registry.find("missing_command"), nullptr);
    registry.release();  // no effect on a registry that was never held
    EXPECT_EQ(registry.all().size(), 1u);
}

}  // namespace
}  // namespace quorvel
