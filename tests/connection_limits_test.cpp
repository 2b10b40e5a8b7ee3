// The bounds on clients with a clock the test moves: which place gives way to a newcomer, and when
// none does.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <set>
#include <vector>

#include "connection_limits.h"

namespace serve {
namespace GAUGE_UNITY_ID {

using namespace std::chrono_literals;
using Id = ConnectionLimits::Id;

// Limits of three connections and two pages, a grace of 1 s for fresh connections and 5 s for
// quiet pages, on a clock that moves only when told; `closed` lists what was made to give way.
class Bounds : public testing::Test {
 protected:
  ConnectionLimits limits{{.max_connections = 3, .max_pages = 2, .fresh_grace = 1s, .page_grace = 5s},
                          [this] { return now; }};
  ConnectionLimits::Clock::time_point now{};
  std::vector<int> closed;

  std::optional<Id> connect(int name, bool sending = false) {
    return limits.admit([this, name] { closed.push_back(name); }, sending);
  }
  std::optional<Id> open_page(int name) {
    const std::optional<Id> page = limits.take_page();
    if (page) limits.page_closer(*page, [this, name] { closed.push_back(name); });
    return page;
  }
};

TEST_F(Bounds, AFreshConnectionKeepsItsPlaceForTheGraceAgainstOneThatSendsNothing) {
  ASSERT_TRUE(connect(1));
  now += 100ms;
  ASSERT_TRUE(connect(2));
  ASSERT_TRUE(connect(3));
  now += 899ms;  // the first has waited 999 ms
  EXPECT_FALSE(connect(4)) << "no place: all are fresh";
  EXPECT_TRUE(closed.empty());
  now += 1ms;
  EXPECT_TRUE(connect(5)) << "the first has waited its grace";
  EXPECT_EQ(closed, std::vector<int>{1});
  EXPECT_EQ(limits.connections(), 3u);
}

TEST_F(Bounds, ANewcomerThatSendsTakesThePlaceOfTheOneWaitingLongestAtAnyAge) {
  ASSERT_TRUE(connect(1));
  now += 10ms;
  const std::optional<Id> second = connect(2);
  ASSERT_TRUE(second);
  now += 10ms;
  ASSERT_TRUE(connect(3));
  limits.waiting(*second, false);  // busy with a request: never gives way
  now += 10ms;
  EXPECT_TRUE(connect(4, true));
  EXPECT_EQ(closed, std::vector<int>{1});
  now += 10ms;
  EXPECT_TRUE(connect(5, true));
  EXPECT_EQ(closed, (std::vector<int>{1, 3}));
}

TEST_F(Bounds, NoneGivesWayWhenNoneIsWaiting) {
  std::vector<Id> ids;
  for (int i = 0; i < 3; ++i) {
    ids.push_back(*connect(i));
    limits.waiting(ids.back(), false);
  }
  now += 1h;
  EXPECT_FALSE(connect(9, true));
  EXPECT_TRUE(closed.empty());
  limits.leave(ids[1]);
  EXPECT_TRUE(connect(10));
  EXPECT_TRUE(closed.empty());
}

TEST_F(Bounds, AKeptAliveConnectionWaitsAnewFromItsLastRequest) {
  const std::optional<Id> first = connect(1);
  ASSERT_TRUE(connect(2));
  ASSERT_TRUE(connect(3));
  now += 2s;
  limits.waiting(*first, false);
  limits.waiting(*first, true);  // answered, waiting for its next request from now
  now += 500ms;
  EXPECT_TRUE(connect(4));
  EXPECT_EQ(closed, std::vector<int>{2});
}

TEST_F(Bounds, TheQuietestPageGivesWayAfterItsGrace) {
  const std::optional<Id> a = open_page(1);
  now += 1s;
  const std::optional<Id> b = open_page(2);
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(limits.page_available());
  now += 4s;
  limits.page_heard(*a);  // a has just sent a message; b has been quiet 4 s
  EXPECT_FALSE(open_page(3)) << "none has been quiet for 5 s";
  now += 999ms;
  EXPECT_FALSE(limits.page_available());
  now += 1ms;
  EXPECT_TRUE(limits.page_available());
  EXPECT_TRUE(open_page(3));
  EXPECT_EQ(closed, std::vector<int>{2}) << "the quietest gave way, not the one heard";
  EXPECT_EQ(limits.pages(), 2u);
}

TEST_F(Bounds, APageStillInItsHandshakeDoesNotGiveWay) {
  ASSERT_TRUE(limits.take_page());  // no closer yet
  ASSERT_TRUE(limits.take_page());
  now += 1h;
  EXPECT_FALSE(limits.take_page());
  EXPECT_FALSE(limits.page_available());
}

TEST_F(Bounds, APlaceLeftIsFreeAgain) {
  const std::optional<Id> a = open_page(1);
  ASSERT_TRUE(open_page(2));
  limits.leave_page(*a);
  EXPECT_TRUE(open_page(3));
  EXPECT_TRUE(closed.empty());
}

}  // namespace GAUGE_UNITY_ID
}  // namespace serve
