// Windows of the program as the application sees them, recording what they are asked: for tests
// of the shell's steps that need a window, without the window's own logic.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/shell/shell.hpp"
#include "app/shell/surfaces.hpp"

namespace quv::test {

// What every fake window records in one list, in order, when a test hands it one.
struct WindowEvents {
  std::vector<std::string> list;
};

// Shared recording for the fakes below: it registers with the host on construction and unregisters
// on destruction, so the host must outlive the window. Order is fixed by each concrete type.
template <typename Surface, WindowOrder Order>
class FakeWindowBase : public Surface {
 public:
  FakeWindowBase(BrowserHost& host, const char* name) : host_(host), name_(name) {
    host_.Register(*this, Order);
  }
  ~FakeWindowBase() override { host_.Unregister(*this); }

  void Render(const View& view, const View& last) override {
    // One push to each list per call, so rendered[i] and before[i] belong to the same Render.
    rendered.push_back(view);
    before.push_back(last);
  }
  void DropView() override { note("drop"); }
  void Attach() override { note("attach"); }
  void Close() override {
    ++closes;
    note("close");
  }
  bool DeleteCookies() override {
    // Counted whatever the answer, so a refused request shows too.
    ++cookieAsks;
    return deletesCookies;
  }

  std::vector<View> rendered, before;
  int closes = 0;
  bool deletesCookies = false;  // what DeleteCookies answers
  int cookieAsks = 0;
  // Not owned; while null, notes are dropped but the counters still rise. Windows sharing one list
  // show their relative order.
  WindowEvents* events = nullptr;

 protected:
  void note(const std::string& what) {
    // The window's name comes first: a panel's DropView adds "panel drop".
    if (events) events->list.push_back(std::string(name_) + " " + what);
  }

 private:
  BrowserHost& host_;
  const char* name_;
};

class FakePanel final : public FakeWindowBase<PanelSurface, WindowOrder::Panel> {
 public:
  explicit FakePanel(BrowserHost& host) : FakeWindowBase(host, "panel") {}
  bool visible = false;
  Clock::time_point hiddenAt{};
  int hides = 0, fromTray = 0;
  std::vector<platform::Rect> at;
  std::optional<platform::Rect> icon;
  bool Visible() const override { return visible; }
  Clock::time_point HiddenAt() const override { return hiddenAt; }
  // Only counts: visible and hiddenAt stay as the test set them.
  void Hide() override { ++hides; }
  void FromTray(std::optional<platform::Rect> r) override {
    ++fromTray;
    // Keeps the latest call's value, so a call without a rectangle clears an earlier one.
    icon = r;
  }
  void At(const platform::Rect& r) override { at.push_back(r); }
  bool trayAnchored = true;
  bool TrayAnchored() const override { return trayAnchored; }
};

class FakeCinema final : public FakeWindowBase<CinemaSurface, WindowOrder::Cinema> {
 public:
  explicit FakeCinema(BrowserHost& host) : FakeWindowBase(host, "cinema") {}
  std::vector<std::string> shown;
  bool hasView = true, settled = false, front = false;
  std::string clickResult = "false";
  void Show(const std::string& page) override { shown.push_back(page); }
  bool exists = true;
  bool Exists() const override { return exists; }
  bool HasView() const override { return hasView; }
  bool PageSettled() const override { return settled; }
  bool Front() const override { return front; }
  // Runs done before returning, so the caller must be ready for its result during the call; done
  // must not be empty.
  void ClickConnection(std::function<void(const std::string&)> done) override { done(clickResult); }
  bool signOutTaken = false;
  int signOuts = 0;
  bool SignOut() override {
    // Counts the attempt even when signOutTaken makes the answer false.
    ++signOuts;
    return signOutTaken;
  }
  std::string page;  // what ResumePage gives
  std::string ResumePage() const override { return page; }
  int followsAsked = 0;
  bool AskFollows() override {
    // A refused ask is not counted. With the defaults settled is false, so followsAsked stays 0
    // until the test sets it.
    if (!exists || !settled) return false;
    ++followsAsked;
    return true;
  }
};

class FakeBooster final : public FakeWindowBase<BoosterSurface, WindowOrder::Booster> {
 public:
  explicit FakeBooster(BrowserHost& host) : FakeWindowBase(host, "booster") {}
  bool visible = false;
  int shows = 0;
  bool Visible() const override { return visible; }
  bool exists = true;
  bool Exists() const override { return exists; }
  void Show() override {
    ++shows;
    // Unlike the panel's Hide, this changes the state: Visible is true from here on, and Close
    // does not reset it.
    visible = true;
  }
};

}  // namespace quv::test
