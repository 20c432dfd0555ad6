// The tray icon: a StatusNotifierItem of our own on the session bus, its menu over dbusmenu.
// A left click arrives as Activate, apart from the menu, which the tray host opens itself.
#include <libdbusmenu-glib/dbusmenu-glib.h>
#include <unistd.h>

#include <atomic>

#include "linux_internal.hpp"

namespace fw::gtk {

namespace {

// Object paths and names fixed by the StatusNotifierItem convention; a tray host looks for the
// item and its watcher under these, so they can't be changed on our side alone.
constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kItemInterface = "org.kde.StatusNotifierItem";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls and property reads against this description before on_method or
// on_property runs. A property added here also needs its own branch in on_property, and a method
// with other arguments than two integers needs its own unpacking in on_method.
constexpr const char* kIntrospection = R"XML(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewTitle"/>
    <signal name="NewIcon"/>
    <signal name="NewToolTip"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
</node>)XML";

// What a menu item's handler needs when it fires. Each item's signal connection owns one of these
// and frees it together with the closure; the sink is borrowed.
struct ItemData {
  NativeTraySink* sink;
  std::string id;
};

// Control runs from build(), which exports the item and its menu and asks for a bus name, to
// on_name_acquired, which starts watching for a tray host, to on_watcher, which registers the item
// there. From then on the host reads on_property to draw the icon and calls on_method for clicks,
// while menu choices come through on_item. The GLib callbacks hold a plain pointer to this object,
// so it must stay at one address until the destructor has withdrawn them.
class LinuxTray : public NativeTray {
 public:
  // The options are copied, but the sink is kept by reference and must outlive the tray.
  LinuxTray(const TrayOptions& options, NativeTraySink& sink) : options_(options), sink_(sink) {}

  // Also runs on a tray whose build() stopped halfway, hence a check on each handle. The watch,
  // the name and the exported object go first, because their callbacks point at this object; the
  // connection they depend on is released last.
  ~LinuxTray() override {
    if (watch_) g_bus_unwatch_name(watch_);
    if (owner_) g_bus_unown_name(owner_);
    if (registration_ && bus_) g_dbus_connection_unregister_object(bus_, registration_);
    if (menu_server_) g_object_unref(menu_server_);
    if (menu_root_) g_object_unref(menu_root_);
    if (info_) g_dbus_node_info_unref(info_);
    if (bus_) g_object_unref(bus_);
  }

  // Takes the steps in the order a tray host depends on: the object and the menu are in place
  // before the bus name is requested, so whoever sees the name can already query them. GLib
  // delivers the callbacks on the main context of the calling thread, so this belongs on the
  // thread that runs the loop. An early return leaves cleanup to the destructor.
  Status build() {
    GError* error = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus_) {
      std::string why = error ? error->message : "unknown";
      g_clear_error(&error);
      return Error{"no session bus, so the tray icon cannot be shown: " + why};
    }
    info_ = g_dbus_node_info_new_for_xml(kIntrospection, &error);
    if (!info_) {
      g_clear_error(&error);
      return Error{"the tray interface is malformed"};
    }
    // Static because the table has to stay valid after this call returns. The empty third slot is
    // the property setter: every property in the description is read-only.
    static const GDBusInterfaceVTable vtable = {on_method, on_property, nullptr, {}};
    registration_ = g_dbus_connection_register_object(bus_, kItemPath, info_->interfaces[0], &vtable, this, nullptr, &error);
    if (!registration_) {
      std::string why = error ? error->message : "unknown";
      g_clear_error(&error);
      return Error{"the tray icon could not be exported: " + why};
    }

    // The root item is not shown itself; its children are the entries of the menu.
    menu_root_ = dbusmenu_menuitem_new();
    for (const auto& item : options_.menu.items) {
      DbusmenuMenuitem* child = dbusmenu_menuitem_new();
      // dbusmenu reads "_" as a mnemonic mark.
      std::string label;
      // Doubling the mark makes it a literal underscore: "save_as" is sent as "save__as" and shows
      // as "save_as".
      for (char c : item.text) {
        label += c;
        if (c == '_') label += '_';
      }
      dbusmenu_menuitem_property_set(child, DBUSMENU_MENUITEM_PROP_LABEL, label.c_str());
      dbusmenu_menuitem_property_set_bool(child, DBUSMENU_MENUITEM_PROP_ENABLED, item.enabled);
      // The id is copied into the handler's data, so the click doesn't depend on the option list.
      // The deleter runs when the closure goes away, at the latest with the item.
      g_signal_connect_data(child, DBUSMENU_MENUITEM_SIGNAL_ITEM_ACTIVATED, G_CALLBACK(on_item),
                            new ItemData{&sink_, item.id},
                            [](gpointer data, GClosure*) { delete static_cast<ItemData*>(data); }, GConnectFlags(0));
      // The parent takes its own reference, so the one from dbusmenu_menuitem_new is dropped right
      // after.
      dbusmenu_menuitem_child_append(menu_root_, child);
      g_object_unref(child);
    }
    menu_server_ = dbusmenu_server_new(kMenuPath);
    dbusmenu_server_set_root(menu_server_, menu_root_);

    // Process id plus a running number keeps names apart between processes and between trays of
    // one process: the first tray of process 4242 becomes org.kde.StatusNotifierItem-4242-1, the
    // next one ends in -2.
    static std::atomic<int> counter{0};
    bus_name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
    // Returns at once; the name is granted later through the main loop, and registration with the
    // tray host continues from on_name_acquired.
    owner_ = g_bus_own_name_on_connection(bus_, bus_name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                          nullptr, this, nullptr);
    return {};
  }

 private:
  // Watching starts after the name is ours, since on_watcher hands that name to the host as the
  // address to call back.
  static void on_name_acquired(GDBusConnection*, const gchar*, gpointer self) {
    auto* t = static_cast<LinuxTray*>(self);
    // Register now, and again whenever a tray host (re)appears.
    t->watch_ = g_bus_watch_name_on_connection(t->bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE, on_watcher, nullptr, t,
                                               nullptr);
  }

  // GLib calls this when the watcher's name has an owner, both for one already running and for one
  // that starts later. A restarted desktop panel therefore gets the icon again without any action
  // from the application.
  static void on_watcher(GDBusConnection* bus, const gchar*, const gchar*, gpointer self) {
    auto* t = static_cast<LinuxTray*>(self);
    // Sent asynchronously with no reply handler, so a slow tray host doesn't hold up the main
    // loop.
    g_dbus_connection_call(bus, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                           g_variant_new("(s)", t->bus_name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                           nullptr, nullptr);
  }

  static void on_item(DbusmenuMenuitem*, guint, gpointer data) {
    auto* d = static_cast<ItemData*>(data);
    d->sink->menu_event(d->id);
  }

  // The protocol reports a click as one call, while the sink expects a press and a release, so
  // both are sent in that order with the same position.
  void click(MouseButton button, int x, int y) {
    TrayEvent ev;
    ev.kind = TrayEvent::Kind::Click;
    ev.tray_id = options_.id;
    ev.button = button;
    ev.position = Position{x, y};
    ev.state = ButtonState::Down;
    sink_.tray_event(ev);
    ev.state = ButtonState::Up;
    sink_.tray_event(ev);
  }

  static void on_method(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                        GVariant* params, GDBusMethodInvocation* invocation, gpointer self) {
    auto* t = static_cast<LinuxTray*>(self);
    // Copied because the name is still compared after the invocation has been answered and given
    // up.
    std::string m = method;
    if (m == "Activate" || m == "SecondaryActivate" || m == "ContextMenu") {
      gint x = 0, y = 0;
      // The arguments must be read before the reply: returning a value releases the invocation
      // that holds them.
      g_variant_get(params, "(ii)", &x, &y);
      // Answering first frees the caller from waiting while the sink handles the click, which may
      // show windows or do other slow work.
      g_dbus_method_invocation_return_value(invocation, nullptr);
      t->click(m == "Activate" ? MouseButton::Left : m == "ContextMenu" ? MouseButton::Right : MouseButton::Middle, x, y);
      return;
    }
    g_dbus_method_invocation_return_value(invocation, nullptr);  // Scroll: nothing to do
  }

  // Builds the icon list the protocol asks for, with one entry of width, height and pixel bytes.
  // An invalid image gives an empty list, which still has the right type.
  static GVariant* pixmaps(const Image& image) {
    GVariantBuilder list;
    g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
    if (image.valid()) {
      // ARGB32 in network byte order.
      std::vector<guchar> argb(image.rgba.size());
      // Moves alpha to the front of each pixel: RGBA 11 22 33 44 becomes 44 11 22 33. Testing i +
      // 3 keeps a trailing incomplete pixel from being read past the end.
      for (std::size_t i = 0; i + 3 < image.rgba.size(); i += 4) {
        argb[i] = image.rgba[i + 3];
        argb[i + 1] = image.rgba[i];
        argb[i + 2] = image.rgba[i + 1];
        argb[i + 3] = image.rgba[i + 2];
      }
      GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, argb.data(), argb.size(), 1);
      // The "@" inserts the ready-made byte array as it is; its floating reference passes to the
      // builder.
      g_variant_builder_add(&list, "(ii@ay)", static_cast<gint>(image.width), static_cast<gint>(image.height), bytes);
    }
    return g_variant_builder_end(&list);
  }

  // Each value is returned as a new floating variant that GDBus takes over. The tooltip text
  // serves as the title too.
  static GVariant* on_property(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* property,
                               GError**, gpointer self) {
    auto* t = static_cast<LinuxTray*>(self);
    std::string p = property;
    if (p == "Category") return g_variant_new_string("ApplicationStatus");
    if (p == "Id") return g_variant_new_string(t->options_.id.c_str());
    if (p == "Title") return g_variant_new_string(t->options_.tooltip.c_str());
    if (p == "Status") return g_variant_new_string("Active");
    if (p == "WindowId") return g_variant_new_int32(0);
    // Empty names leave IconPixmap as the source of the picture.
    if (p == "IconName" || p == "OverlayIconName" || p == "AttentionIconName") return g_variant_new_string("");
    if (p == "IconPixmap") return pixmaps(t->options_.icon);
    if (p == "ToolTip") {
      GVariantBuilder none;
      g_variant_builder_init(&none, G_VARIANT_TYPE("a(iiay)"));
      // The tuple is icon name, icon pixels, title and text; just the title is filled.
      // g_variant_new consumes the builder, so it isn't ended or cleared here.
      return g_variant_new("(sa(iiay)ss)", "", &none, t->options_.tooltip.c_str(), "");
    }
    // True tells the host that a left click should open the menu instead of sending Activate, so
    // click() then gets no left button from such a host.
    if (p == "ItemIsMenu") return g_variant_new_boolean(t->options_.show_menu_on_left_click);
    if (p == "Menu") return g_variant_new_object_path(kMenuPath);
    return nullptr;
  }

  TrayOptions options_;
  NativeTraySink& sink_;
  GDBusConnection* bus_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  guint registration_ = 0;
  guint owner_ = 0;
  guint watch_ = 0;
  std::string bus_name_;
  DbusmenuServer* menu_server_ = nullptr;
  DbusmenuMenuitem* menu_root_ = nullptr;
};

}  // namespace

// When build() fails, leaving this function destroys the half-built tray, and its destructor
// undoes the steps that had succeeded.
Result<std::unique_ptr<NativeTray>> make_tray(const TrayOptions& options, NativeTraySink& sink) {
  auto tray = std::make_unique<LinuxTray>(options, sink);
  if (auto status = tray->build(); !status) return status.error();
  return std::unique_ptr<NativeTray>(std::move(tray));
}

}  // namespace fw::gtk
