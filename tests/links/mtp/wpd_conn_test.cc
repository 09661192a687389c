// SPDX-License-Identifier: LicenseRef-proprietary
// The MTP link over the connection through Windows Portable Devices, with a
// device of the service's shape held in memory: objects with ids, streams
// whose object exists once committed, and the service's HRESULTs.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "base/try.h"
#include "links/mtp/mtp.h"
#include "links/mtp/wpd.h"
#include "protocol/transport.h"

namespace cvn::links::mtp {
namespace {

namespace wpd = platform::wpd;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Runs the MTP link against a device held in memory and checks both what the link returns and what
// the device ends up holding. A test fills a shared Held and sets its faults; memDevice answers
// the link's calls from it, and each memStream holds a share too, so setting gone also reaches
// streams already open. Through the device, folders appear at once in Mkdir but files only in
// memStream::Commit. The last test needs no link: it hands wpdPhones its own functions for listing
// and opening devices, and checks which ones it keeps as phones.
constexpr uint32_t kNotFound = 0x80070490;
constexpr uint32_t kNotConnected = 0x8007048f;

// What a device holds, shared by the test and the device it hands the link.
struct Held {
  // The tree is flat: a node knows its parent's id, and children are found by comparing it. A
  // rename therefore touches one node, while a removal has to search the whole map.
  struct Node {
    std::string parent, name;
    bool folder = false;
    std::string data;
  };
  std::map<std::string, Node> objects;  // by id; the storages' parent is "DEVICE"
  // Each id here must also be a key of objects, because Children looks it up with at(), which
  // throws otherwise. add and erase change both together.
  std::vector<std::string> order;       // ids as made: the device's listing order
  int next = 1;
  // Faults.
  std::set<std::string> vanished;  // listed, but gone when looked at
  // Info and Close do not look at this flag, so an unplugged device can still be closed and the
  // close counted.
  bool gone = false;               // unplugged: every call fails
  // The cap is per call, not in total: with 3, a write of 10 bytes stores 3 and returns 3, leaving
  // the caller to offer the rest.
  size_t takes = SIZE_MAX;         // bytes one stream write takes
  // Counters.
  int commits = 0, closes = 0;

  // Does not check whether the name is taken under parent; two calls with the same name leave two
  // objects with different ids. Ids are not reused after erase.
  std::string add(const std::string& parent, const std::string& name, bool folder,
                  std::string data = "") {
    std::string id = "o" + std::to_string(next++);
    objects[id] = Node{parent, name, folder, std::move(data)};
    order.push_back(id);
    return id;
  }
  // The object at a "/"-separated path of names from the device, "" when none.
  std::string at(const std::string& path) const {
    // Takes one name per turn and narrows parent to the id just found: for "a/b" it looks for "a"
    // under "DEVICE", then for "b" under that id.
    std::string parent = "DEVICE";
    size_t from = 0;
    for (;;) {
      size_t slash = path.find('/', from);
      std::string name = path.substr(from, slash == std::string::npos ? slash : slash - from);
      std::string found;
      // There is no break at a match, so among objects with the same parent and name the one made
      // last wins.
      for (const auto& id : order) {
        auto it = objects.find(id);
        if (it != objects.end() && it->second.parent == parent && it->second.name == name)
          found = id;
      }
      if (found.empty() || slash == std::string::npos) return found;
      parent = found;
      from = slash + 1;
    }
  }
  void erase(const std::string& id) {
    // Loops over a copy because the recursive calls take entries out of objects, which would
    // invalidate the iterators of a loop over the map itself. Children go before their parent.
    for (const auto& [child, node] : std::map(objects))
      if (node.parent == id) erase(child);
    objects.erase(id);
    std::erase(order, id);
  }
};

// Puts the context before the service's text: "read" with kNotConnected gives "read: Windows
// Portable Devices: HRESULT 0x8007048f".
Error hr(const std::string& context, uint32_t code) {
  return Error::Wrap(context, wpd::FromHresult(code));
}

// The constructor settles the direction: data_ and at_ serve Read, made_ serves Write and Commit.
class memStream : public wpd::Stream {
 public:
  // A read stream of data, or the write stream of a new object.
  memStream(std::shared_ptr<Held> held, std::string data)
      : held_(std::move(held)), data_(std::move(data)) {}
  memStream(std::shared_ptr<Held> held, Held::Node made)
      : held_(std::move(held)), made_(std::move(made)) {}

  Result<size_t> Read(std::span<char> buf) override {
    if (held_->gone) return Fail(hr("read", kNotConnected));
    // at_ never passes data_.size(), so the subtraction cannot wrap; once the data is used up n is
    // 0.
    size_t n = std::min(buf.size(), data_.size() - at_);
    data_.copy(buf.data(), n, at_);
    at_ += n;
    return n;
  }
  Result<size_t> Write(std::string_view data) override {
    if (held_->gone) return Fail(hr("write", kNotConnected));
    size_t n = std::min(data.size(), held_->takes);
    made_.data.append(data.substr(0, n));
    return n;
  }
  Status Commit() override {
    if (held_->gone) return Fail(hr("commit", kNotConnected));
    held_->commits++;
    // The object gets its id and its place in the listing here, not in Create, so a stream dropped
    // before this point leaves nothing behind. A second call would add a second object.
    held_->add(made_.parent, made_.name, false, made_.data);
    return {};
  }

 private:
  std::shared_ptr<Held> held_;
  std::string data_;
  size_t at_ = 0;
  Held::Node made_;
};

class memDevice : public wpd::Device {
 public:
  explicit memDevice(std::shared_ptr<Held> held) : held_(std::move(held)) {}

  wpd::DeviceInfo Info() override { return {}; }
  Result<std::vector<std::string>> Children(const std::string& parent) override {
    TRY(here("list " + parent));
    // The empty id stands for the device itself, whose children are the storages. It has no Node,
    // so the check below lets "DEVICE" through by name.
    std::string id = parent.empty() ? "DEVICE" : parent;
    if (id != "DEVICE" && !held_->objects.contains(id)) return Fail(hr("list " + id, kNotFound));
    std::vector<std::string> out;
    // Goes by order and not by the map, whose string keys would put "o10" before "o2". Vanished
    // ids are still listed.
    for (const auto& o : held_->order)
      if (held_->objects.at(o).parent == id) out.push_back(o);
    return out;
  }
  Result<wpd::ObjectInfo> Object(const std::string& id) override {
    TRY(here("stat " + id));
    auto it = held_->objects.find(id);
    // A vanished id fails here although Children returned it, like an object deleted between the
    // listing and the look at it.
    if (it == held_->objects.end() || held_->vanished.contains(id)) {
      return Fail(hr("stat " + id, kNotFound));
    }
    // A file's Name is only something like "object o7", so a link that showed it in place of
    // OriginalName would fail the listing tests.
    const auto& n = it->second;
    // Folders carry only an object name, files their file name too.
    return wpd::ObjectInfo{.ID = id,
                           .Name = n.folder ? n.name : "object " + id,
                           .OriginalName = n.folder ? "" : n.name,
                           .Folder = n.folder,
                           .Size = static_cast<int64_t>(n.data.size())};
  }
  Result<uint64_t> Capacity(const std::string& storage) override {
    TRY(here("read capacity of " + storage));
    return storage == held_->order.front() ? 32'000'000'000 : 1;
  }
  Result<std::unique_ptr<wpd::Stream>> Read(const std::string& id) override {
    TRY(here("read " + id));
    auto it = held_->objects.find(id);
    if (it == held_->objects.end()) return Fail(hr("read " + id, kNotFound));
    // The stream gets its own copy of the bytes and keeps reading them even if the object is
    // removed meanwhile.
    return std::unique_ptr<wpd::Stream>(std::make_unique<memStream>(held_, it->second.data));
  }
  // The size is ignored, so the size errors the tests expect come from the link and not from this
  // device.
  Result<std::unique_ptr<wpd::Stream>> Create(const std::string& parent, const std::string& name,
                                              uint64_t) override {
    TRY(here("create " + name));
    return std::unique_ptr<wpd::Stream>(
        std::make_unique<memStream>(held_, Held::Node{parent, name, false, ""}));
  }
  Status Mkdir(const std::string& parent, const std::string& name) override {
    TRY(here("mkdir " + name));
    held_->add(parent, name, true);
    return {};
  }
  Status Rename(const std::string& id, const std::string& name) override {
    TRY(here("rename " + id));
    // The id and its place in order stay. An object that already has the new name is not
    // displaced, and an unknown id throws instead of returning an HRESULT.
    held_->objects.at(id).name = name;
    return {};
  }
  Status Remove(const std::string& id) override {
    TRY(here("remove " + id));
    if (!held_->objects.contains(id)) return Fail(hr("remove " + id, kNotFound));
    // Takes the whole subtree along. vanished is not consulted, so an object that Object denies
    // can still be removed.
    held_->erase(id);
    return {};
  }
  void Close() override { held_->closes++; }

 private:
  // Runs first in each memDevice call that can return an error, so an unplugged device reports
  // kNotConnected even for an unknown id.
  Status here(const std::string& what) const {
    if (held_->gone) return Fail(hr(what, kNotConnected));
    return {};
  }
  std::shared_ptr<Held> held_;
};

class WpdConnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A card without Download first, then the phone's own storage.
    held->add("DEVICE", "SD card", true);
    std::string phone = held->add("DEVICE", "Internal shared storage", true);
    // The inner add runs first, giving Download the id o3 and the export folder o4, after o1 for
    // the card and o2 for the phone's storage.
    held->add(held->add(phone, "Download", true), "Ondrel Export", true);
    link = std::make_unique<Transport>(detail::wpdConnection(std::make_unique<memDevice>(held)));
  }
  // Closes the writer even when the write failed, but then returns the write's error. Success
  // means that Close succeeded too.
  Status put(const std::string& path, const std::string& data, bool sized) {
    auto w =
        sized ? link->CreateSized(path, static_cast<int64_t>(data.size())) : link->Create(path);
    if (!w) return Fail(std::move(w).error());
    if (auto ok = (*w)->Write(data); !ok) {
      (void)(*w)->Close();
      return ok;
    }
    return (*w)->Close();
  }
  // Link paths start at the export folder while Held::at starts at the device; this turns the
  // first into the second.
  std::string exported(const std::string& rel) {
    return "Internal shared storage/Download/Ondrel Export/" + rel;
  }

  std::shared_ptr<Held> held = std::make_shared<Held>();
  std::unique_ptr<Transport> link;
};

TEST_F(WpdConnTest, WritesLandWholeAndComeBackWithTheirNamesAndSizes) {
  ASSERT_TRUE(put("Sync/c/in/b/000001", std::string(300'000, 's'), true));
  // Mkdir would make a second "b" without complaint, so the link has to find the folders of the
  // first write for both files to show in one listing.
  ASSERT_TRUE(put("Sync/c/in/b/000002", "spooled first", false));
  auto listed = link->List("Sync/c/in/b");
  ASSERT_TRUE(listed) << listed.error().Text();
  std::vector<std::string> rows;
  for (const auto& e : *listed)
    rows.push_back(e.Name + " " + std::to_string(e.Size) + (e.Dir ? " dir" : ""));
  EXPECT_THAT(rows, ElementsAre("000001 300000", "000002 13"));
  EXPECT_THAT(link->List("Sync/c/in").value()[0].Dir, true);
  auto r = link->Open("Sync/c/in/b/000002");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(ReadAll(**r).value(), "spooled first");
  // For an absent path, objects[] makes an empty Node, so a misplaced file shows as a mismatch and
  // not as an exception.
  EXPECT_EQ(held->objects[held->at(exported("Sync/c/in/b/000001"))].data,
            std::string(300'000, 's'));
  EXPECT_EQ(link->Capacity(), 32'000'000'000);
}

TEST_F(WpdConnTest, AWriteThatCannotFinishLeavesNoObject) {
  struct Case {
    const char* what;
    size_t takes;
    std::vector<std::string> writes;
    std::string writeError, closeError;
  };
  // The size given is 8 each time. Ten bytes are refused whole, leaving 8; five are accepted,
  // leaving 3; with takes at 0 the eight bytes fit but none is stored, and Close repeats the
  // write's error.
  const Case cases[] = {
      {"past the size",
       SIZE_MAX,
       {"0123456789"},
       "write of 10 bytes past the size given (8 left)",
       "closed with 8 bytes not written"},
      {"short", SIZE_MAX, {"01234"}, "", "closed with 3 bytes not written"},
      {"the device takes nothing",
       0,
       {"01234567"},
       "short write: the phone took no more bytes",
       "short write: the phone took no more bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    held->takes = c.takes;
    auto w = link->CreateSized("x", 8);
    ASSERT_TRUE(w) << w.error().Text();
    std::string writeError;
    for (const auto& piece : c.writes)
      if (auto ok = (*w)->Write(piece); !ok) writeError = ok.error().Text();
    EXPECT_EQ(writeError, c.writeError);
    auto closed = (*w)->Close();
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().Text(), c.closeError);
    EXPECT_EQ(held->at(exported("x")), "");
  }
  // Shows that the objects are absent because Commit was never reached, not because they were
  // removed afterwards.
  EXPECT_EQ(held->commits, 0);
  // A device that takes a few bytes a call still gets them all.
  held->takes = 3;
  // At most 3 bytes go in per call, so these ten need at least four stream writes.
  ASSERT_TRUE(put("x", "0123456789", true));
  EXPECT_EQ(held->objects[held->at(exported("x"))].data, "0123456789");
}

TEST_F(WpdConnTest, RenamesAndRemovesAndSkipsWhatVanishedWhileListed) {
  ASSERT_TRUE(put("d/x.part", "new", true));
  ASSERT_TRUE(put("d/x", "old", true));
  // The target exists, and the device's Rename alone would leave two objects named "x". The single
  // entry listed below shows that the old one is gone.
  ASSERT_TRUE(link->Rename("d/x.part", "d/x"));
  EXPECT_EQ(ReadAll(*link->Open("d/x").value()).value(), "new");
  ASSERT_TRUE(put("d/y", "y", true));
  held->vanished.insert(held->at(exported("d/y")));
  auto listed = link->List("d");
  ASSERT_TRUE(listed) << listed.error().Text();
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].Name, "x");
  ASSERT_TRUE(link->RemoveAll("d"));
  EXPECT_EQ(held->at(exported("d")), "");
  EXPECT_EQ(held->at(exported("d/x")), "");
  // Removing what is no longer there counts as success, while opening a missing path below is an
  // error.
  EXPECT_TRUE(link->RemoveAll("d"));
  auto missing = link->Open("nowhere");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotFound));
}

TEST_F(WpdConnTest, AnUnpluggedPhoneIsALostConnection) {
  ASSERT_TRUE(put("a", "a", true));
  // Opened while the phone is still there, so the later read fails in the stream itself and not in
  // the opening.
  auto r = link->Open("a");
  ASSERT_TRUE(r);
  held->gone = true;
  struct Case {
    const char* what;
    Error err;
  };
  char buf[4];
  const Case cases[] = {
      {"list", link->List(".").error()},
      {"create", link->CreateSized("b", 1).error()},
      {"read", (*r)->Read(buf).error()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(Is(c.err, protocol::ErrConnectionLost));
    EXPECT_THAT(c.err.Text(), HasSubstr("Windows Portable Devices: HRESULT 0x8007048f"));
  }
  // Capacity returns a plain number with no room for an error, so a lost phone reads as 0.
  EXPECT_EQ(link->Capacity(), 0);
  ASSERT_TRUE(link->Close());
  EXPECT_EQ(held->closes, 1);
}

// The devices as the service lists them, and which of them are phones.
TEST(WpdPhones, OnlyMtpDevicesThatAreNoAppleDevicesAreListed) {
  struct Plugged {
    wpd::DeviceName name;
    bool opens;
    wpd::DeviceInfo info;
  };
  // The Pixel answers in full, the Galaxy gives only its protocol, the camera speaks PTP, the
  // iPhone speaks MTP but is Apple's, and the last refuses to open, which must not fail the whole
  // listing.
  const std::vector<Plugged> plugged = {
      {{"usb#vid_18d1#1", "Pixel", "Google", "Pixel 7"},
       true,
       {"MTP: 1.00", "Google", "Pixel 7", "SER1", "Pixel of Ann"}},
      {{"usb#vid_04e8#2", "Galaxy", "Samsung", "SM-G991B"}, true, {"MTP", "", "", "", ""}},
      {{"usb#vid_04a9#3", "Camera", "Canon", "EOS"}, true, {"PTP", "Canon", "EOS", "C1", "EOS"}},
      {{"usb#vid_05ac#4", "Apple iPhone", "Apple Inc.", "iPhone"},
       true,
       {"MTP", "Apple Inc.", "iPhone", "A1", "iPhone"}},
      {{"usb#vid_2717#5", "Broken", "Xiaomi", "Mi"}, false, {}},
  };
  auto held = std::make_shared<Held>();
  std::vector<std::string> opened;
  detail::wpdSystem sys{
      .devices = [&]() -> Result<std::vector<wpd::DeviceName>> {
        std::vector<wpd::DeviceName> out;
        for (const auto& p : plugged)
          out.push_back(p.name);
        return out;
      },
      .open = [&](const std::string& path) -> Result<std::unique_ptr<wpd::Device>> {
        opened.push_back(path);
        for (const auto& p : plugged) {
          if (p.name.Path != path) continue;
          if (!p.opens) return Fail(hr("open " + path, 0x80070005));
          // Answers Info from the table row, where memDevice gives empty fields. The devices share
          // one held, so closes adds up across them.
          struct infoDevice : memDevice {
            infoDevice(std::shared_ptr<Held> h, wpd::DeviceInfo i)
                : memDevice(std::move(h)), info(i) {}
            wpd::DeviceInfo Info() override { return info; }
            wpd::DeviceInfo info;
          };
          return std::unique_ptr<wpd::Device>(std::make_unique<infoDevice>(held, p.info));
        }
        return Fail(hr("open " + path, kNotFound));
      }};
  auto phones = detail::wpdPhones(sys);
  ASSERT_TRUE(phones) << phones.error().Text();
  std::vector<std::string> rows;
  for (const auto& p : *phones)
    rows.push_back(p.device.ID + " | " + p.device.Name + " | " + p.device.Model);
  // The serial number is the id, else the device path; the device's own
  // names first, else the device manager's.
  EXPECT_THAT(rows,
              ElementsAre("SER1 | Pixel of Ann | Pixel 7", "usb#vid_04e8#2 | Galaxy | SM-G991B"));
  // The four include the camera and the iPhone, so those two are opened before they are ruled out.
  EXPECT_EQ(held->closes, 4);  // each device that opened is closed again
  // Forgets the paths opened during the listing, so the check below sees only what the phone's own
  // open() asks for.
  opened.clear();
  ASSERT_TRUE((*phones)[1].open());
  EXPECT_THAT(opened, ElementsAre("usb#vid_04e8#2"));

  // Now the listing itself fails, and its error must come back instead of an empty list of phones.
  sys.devices = []() -> Result<std::vector<wpd::DeviceName>> {
    return Fail(Error::Wrap(wpd::ErrUnavailable.Text, wpd::FromHresult(0x80040154)));
  };
  auto none = detail::wpdPhones(sys);
  ASSERT_FALSE(none);
  EXPECT_TRUE(Is(none.error(), wpd::ErrUnavailable));
}

}  // namespace
}  // namespace cvn::links::mtp
