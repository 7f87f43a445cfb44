/*
 * Checks both directions of the route.exe argument list: building it from a command, and reading
 * back which route a list puts in place. The table pairs each command with its exact list and the
 * expected route; a second test feeds lists that must yield no route.
 */
#include "core/host_route_command.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

using Args = std::vector<std::string>;

// The lists route.exe gets from the proxy (ADD with its interface, DELETE through the route's
// own gateway) and from application routing (ADD and CHANGE with the metric alone).
TEST(HostRouteCommand, ArgumentsOfEveryCommandTheServiceRuns) {
  struct Case {
    const char* name;
    HostRouteCommand command;
    Args args;
    std::optional<MadeHostRoute> made;
  };
  // Metric and interface are independent, so the last case leaves out METRIC and still expects IF.
  // Its index 4294967295 is the largest 32-bit unsigned value and must not come out as -1.
  const Case cases[] = {
      {"proxy's host route",
       {HostRouteVerb::add, "203.0.113.10", "127.0.10.1", 1, 9},
       {"ADD", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "9"},
       MadeHostRoute{"203.0.113.10", "127.0.10.1"}},
      {"application's route",
       {HostRouteVerb::add, "198.51.100.7", "127.0.10.1", 1, std::nullopt},
       {"ADD", "198.51.100.7", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1"},
       MadeHostRoute{"198.51.100.7", "127.0.10.1"}},
      {"application's route moved to another gateway",
       {HostRouteVerb::change, "203.0.113.10", "127.0.10.3", 1, std::nullopt},
       {"CHANGE", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.3", "METRIC", "1"},
       MadeHostRoute{"203.0.113.10", "127.0.10.3"}},
      {"deletion through the route's own gateway",
       {HostRouteVerb::remove, "203.0.113.10", "127.0.10.1", std::nullopt, std::nullopt},
       {"DELETE", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1"},
       std::nullopt},
      {"interface without a metric",
       {HostRouteVerb::add, "203.0.113.11", "127.0.10.1", std::nullopt, 4294967295u},
       {"ADD", "203.0.113.11", "MASK", "255.255.255.255", "127.0.10.1", "IF", "4294967295"},
       MadeHostRoute{"203.0.113.11", "127.0.10.1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(routeExeArgs(c.command), c.args);
    // Reads the expected list, not the one built above, so a mistake in building cannot hide one
    // in reading.
    EXPECT_EQ(hostRouteMadeBy(c.args), c.made);
  }
}

TEST(HostRouteCommand, OnlyAWholeAddOrChangeMakesARoute) {
  // The gateway sits at index 4, so an ADD of four items is one short. The empty list must be
  // turned away before its verb is looked at, and PRINT has enough items but the wrong verb.
  const Args cases[] = {
      {},
      {"ADD", "203.0.113.10", "MASK", "255.255.255.255"},
      {"DELETE", "203.0.113.10", "MASK", "255.255.255.255"},
      {"PRINT", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1"},
  };
  for (const Args& args : cases) EXPECT_EQ(hostRouteMadeBy(args), std::nullopt) << ::testing::PrintToString(args);
}

}  // namespace
}  // namespace vk
