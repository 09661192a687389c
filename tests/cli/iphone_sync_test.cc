// A whole Sync both ways over "--phone iphone": the real multiplexer client
// library, our AFC client and the fake iPhone, whose Documents container is
// the folder the phone simulator plays the app on.
#include <gtest/gtest.h>

#include "base/json.h"
#include "cli_fixture.h"
#include "links/iphone/fake_cable.h"
#include "served_phone.h"

namespace cvn::cli {
namespace {

TEST_F(CliTest, SyncBothWaysOverTheIPhoneLink) {
  testing::TempDir phone;
  ServedPhone served(phone);
  fakeios::PhoneSetup setup = testing::readyPhone("00008120-001C2D3E4F506172");
  setup.Documents = served.link;
  testing::FakeCable cable({setup});

  // Enough files in the picked folder for the engine to send in parallel.
  for (int i = 0; i < 24; i++)
    work.Write("Trip/img" + std::to_string(i) + ".jpg", std::string(40'000 + i, 'a' + i % 26));
  work.Write("Kept/notes.txt", "stays here");
  // Given to the running simulator through its queue, as its user would.
  std::string item = phone.Write("from-phone.jpg", std::string(90'000, 'p'));
  ASSERT_TRUE(phonesim::Sim::Queue(phone / "sim",
                                   {{"cmd", "add"}, {"path", item}, {"name", "from-phone.jpg"}}));
  ASSERT_EQ(run({"folder", "set", work.path()}).code, 0);
  ASSERT_EQ(run({"pick", "Trip"}).code, 0);

  auto first = run({"sync", "--wait", "10s", "--phone", "iphone"});
  EXPECT_EQ(first.code, 0) << first.out << first.err;
  EXPECT_NE(first.out.find("done: 24 sent, 0 already on the phone, 1 received"), std::string::npos)
      << first.out;
  EXPECT_EQ(served.sim->vault().Items.size(), 25u);
  EXPECT_TRUE(work.Has("from-phone.jpg"));
  EXPECT_EQ(work.Read("from-phone.jpg"), std::string(90'000, 'p'));
  // The engine opened more links to the same iPhone for its parallel sending.
  EXPECT_GT(cable.server().Vended(), 2);

  auto second = run({"sync", "--json", "--phone", "iphone:00008120-001C2D3E4F506172"});
  served.stop();
  EXPECT_EQ(second.code, 0) << second.err;
  std::string last = second.out.substr(second.out.rfind('\n', second.out.size() - 2) + 1);
  auto result = json::Parse(last).value()["result"];
  EXPECT_EQ(result["state"], "done");
  EXPECT_EQ(result["sent"], 0);
  EXPECT_EQ(result["received"], 0);
}

}  // namespace
}  // namespace cvn::cli
