// The program's window behaves as a desktop program's, not a browser's, under a real
// pointer and keyboard (X input events, not WebDriver's): a right click brings no browser
// menu (Back, Forward, Stop, Reload), while a text field keeps its editing menu; no key and
// no script reloads the page or steps back; GTK's own pop-ups (a list's choices) are dark
// like the page.
#include <gtest/gtest.h>

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "page_session.hpp"
#include "page_window_test.hpp"
#include "window_harness.hpp"
#include "x11_windows.hpp"
// After the others: Xlib's macros (None, Bool) would clash with their names.
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

namespace page = orvalis::testing::page;
namespace json = boost::json;
namespace x11 = orvalis::testing;
using namespace std::chrono_literals;

// How long a refused menu or reload is given to show up all the same.
constexpr auto kGrace = 3s;

class PageDesktop : public page::PageWindowTest {
 protected:
  PageDesktop() : PageWindowTest("page-desktop") {}

  void SetUp() override {
    open({});
    display_ = x11::open_x_display(window_->display());
    main_window_ = top_levels();
    // What the page has been through: a reload or a step back would start it afresh.
    window_->execute(R"js(
      window.__marker = 'kept';
      window.__menus = 0;
      document.addEventListener('contextmenu', () => window.__menus++);
      return true;)js");
  }

  void TearDown() override {
    display_.reset();
    PageWindowTest::TearDown();
  }

  std::set<Window> top_levels() {
    std::set<Window> windows;
    for (const auto& [id, attributes] : x11::viewable_top_levels(display_.get())) windows.insert(id);
    return windows;
  }

  // The windows shown beside the program's own, largest first: its pop-ups.
  std::vector<std::pair<Window, XWindowAttributes>> popups() {
    std::vector<std::pair<Window, XWindowAttributes>> found;
    for (const auto& entry : x11::viewable_top_levels(display_.get())) {
      if (!main_window_.contains(entry.first)) found.push_back(entry);
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
      return a.second.width * a.second.height > b.second.width * b.second.height;
    });
    return found;
  }

  bool popup_within(std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (popups().empty()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  }

  // The centre of the element `css` on the screen.
  std::pair<int, int> centre_of(const std::string& css) {
    const json::value box = window_->execute(
        "const b = document.querySelector(arguments[0]).getBoundingClientRect();"
        "return [b.left + b.width / 2, b.top + b.height / 2];",
        json::array{css});
    Window child = 0;
    int x = 0, y = 0;
    XTranslateCoordinates(display_.get(), *main_window_.begin(), DefaultRootWindow(display_.get()), 0, 0, &x, &y,
                          &child);
    return {x + static_cast<int>(box.at(0).to_number<double>()), y + static_cast<int>(box.at(1).to_number<double>())};
  }

  void press_button(const std::string& css, unsigned int button) {
    const auto [x, y] = centre_of(css);
    XTestFakeMotionEvent(display_.get(), -1, x, y, 0);
    XTestFakeButtonEvent(display_.get(), button, True, 0);
    XTestFakeButtonEvent(display_.get(), button, False, 0);
    XFlush(display_.get());
  }

  void press_keys(const std::vector<KeySym>& chord) {
    for (KeySym key : chord) XTestFakeKeyEvent(display_.get(), XKeysymToKeycode(display_.get(), key), True, 0);
    for (auto key = chord.rbegin(); key != chord.rend(); ++key) {
      XTestFakeKeyEvent(display_.get(), XKeysymToKeycode(display_.get(), *key), False, 0);
    }
    XFlush(display_.get());
  }

  // The mean brightness (0 to 255) of what the largest pop-up shows.
  double popup_brightness() {
    const auto shown = popups();
    if (shown.empty()) return -1;
    const auto& [id, attributes] = shown.front();
    XImage* image = XGetImage(display_.get(), id, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
    if (image == nullptr) return -1;
    double sum = 0;
    for (int y = 0; y < image->height; ++y) {
      for (int x = 0; x < image->width; ++x) {
        const unsigned long pixel = XGetPixel(image, x, y);
        sum += 0.299 * ((pixel >> 16) & 0xff) + 0.587 * ((pixel >> 8) & 0xff) + 0.114 * (pixel & 0xff);
      }
    }
    const double mean = sum / (static_cast<double>(image->width) * image->height);
    XDestroyImage(image);
    return mean;
  }

  x11::XDisplayPtr display_{nullptr, XCloseDisplay};
  std::set<Window> main_window_;
};

TEST_F(PageDesktop, NoBrowserMenuNoReloadAndDarkPopups) {
  ASSERT_EQ(main_window_.size(), 1u);
  auto& window = *window_;

  // A right click on the ladder: the page hears it, and no menu comes.
  press_button("#book-container", 3);
  ASSERT_TRUE(window.wait_until("window.__menus === 1", 30s));
  EXPECT_FALSE(popup_within(kGrace)) << "a context menu opened over the ladder";
  press_keys({XK_Escape});  // closes a menu that opened all the same
  ASSERT_TRUE(window.wait_until("window.__marker === 'kept'", 30s));

  // In the symbol field the editing menu stays.
  press_button("#symbol-input", 3);
  ASSERT_TRUE(window.wait_until("window.__menus === 2", 30s));
  EXPECT_TRUE(popup_within(30s)) << "no editing menu in the symbol field";
  press_keys({XK_Escape});

  // Neither the browser's reload keys nor a script's reload or step back start the page
  // afresh. (The keys are pressed away from any field.)
  window.execute("document.activeElement.blur(); return true;");
  press_keys({XK_F5});
  press_keys({XK_Control_L, XK_r});
  press_keys({XK_Control_L, XK_Shift_L, XK_r});
  press_keys({XK_Control_L, XK_F5});
  press_keys({XK_Alt_L, XK_Left});
  window.execute("location.reload(); return true;");
  window.execute("history.back(); return true;");
  const auto until = std::chrono::steady_clock::now() + kGrace;
  while (std::chrono::steady_clock::now() < until) {
    ASSERT_TRUE(window.wait_until(page::kPageReady, 30s));
    ASSERT_EQ(window.execute("return window.__marker || null;"), json::value("kept")) << "the page was loaded again";
    std::this_thread::sleep_for(100ms);
  }

  // The alert-kind list opens its choices (Space) in a GTK pop-up: dark, as the page is.
  window.execute("document.getElementById('alerts-btn').click(); return true;");
  ASSERT_TRUE(window.wait_until("!document.getElementById('alerts-panel').hidden", 30s));
  window.execute("document.getElementById('alert-kind').focus(); return true;");
  press_keys({XK_space});
  ASSERT_TRUE(popup_within(30s)) << "the list's choices did not open";
  // Drawn once mapped: the brightness settles on the pop-up's own colours.
  double brightness = -1;
  for (int attempt = 0; attempt < 50 && !(brightness >= 0 && brightness < 100); ++attempt) {
    std::this_thread::sleep_for(100ms);
    brightness = popup_brightness();
  }
  EXPECT_LT(brightness, 100) << "the list's choices open light";
  press_keys({XK_Escape});
}

}  // namespace
