// "wdcstall", an element of the tracer's tests whose change of state from
// READY to PAUSED takes "stall-ms" milliseconds, as a driver that waits for
// its device would. It has no pads: put it beside a pipeline's elements.

#include <gst/gst.h>

// Exported, so that the dumps name it.
extern "C" __attribute__((visibility("default"), noinline)) void WdcStallWaitForTheDevice(
    guint ms) {
    // The cast comes before the multiplication, so where gulong has 64 bits a large stall-ms does
    // not wrap at 32 bits. A stall-ms of 3000 sleeps 3,000,000 microseconds.
    g_usleep(static_cast<gulong>(ms) * 1000);
    // Work left after the sleep keeps g_usleep from becoming a tail call, which would take this
    // function's frame off the stack that the tests look for it in.
    asm volatile("" ::: "memory");
}

namespace {

struct StallingElement {
    // Must stay the first member: GObject hands out one pointer for the instance and its parent,
    // and the casts below rely on that.
    GstElement parent;
    guint stallMs;
};

struct StallingElementClass {
    GstElementClass parentClass;
};

// Generates stalling_element_get_type and stalling_element_parent_class, and binds
// stalling_element_init and stalling_element_class_init by their names.
G_DEFINE_TYPE(StallingElement, stalling_element, GST_TYPE_ELEMENT)

enum { kPropStallMs = 1 };

void stalling_element_init(StallingElement* element) {
    element->stallMs = 0;
}

void SetProperty(GObject* object, guint id, const GValue* value, GParamSpec* spec) {
    if (id == kPropStallMs)
        reinterpret_cast<StallingElement*>(object)->stallMs = g_value_get_uint(value);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

void GetProperty(GObject* object, guint id, GValue* value, GParamSpec* spec) {
    if (id == kPropStallMs)
        g_value_set_uint(value, reinterpret_cast<StallingElement*>(object)->stallMs);
    else
        G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, spec);
}

// Sleeps on the calling thread before chaining up, so the parent class starts READY to PAUSED only
// once the wait is over. Other transitions go straight to the parent, whose result is returned
// unchanged.
GstStateChangeReturn ChangeState(GstElement* element, GstStateChange transition) {
    if (transition == GST_STATE_CHANGE_READY_TO_PAUSED)
        WdcStallWaitForTheDevice(reinterpret_cast<StallingElement*>(element)->stallMs);
    return GST_ELEMENT_CLASS(stalling_element_parent_class)->change_state(element, transition);
}

void stalling_element_class_init(StallingElementClass* klass) {
    GObjectClass* objectClass = G_OBJECT_CLASS(klass);
    objectClass->set_property = SetProperty;
    objectClass->get_property = GetProperty;
    // Comes after the two accessors are set, since GObject refuses a readable and writable
    // property whose class lacks them.
    g_object_class_install_property(
        objectClass, kPropStallMs,
        g_param_spec_uint("stall-ms", "Stall", "How long READY to PAUSED takes, in ms", 0,
                          G_MAXUINT, 0,
                          static_cast<GParamFlags>(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));
    GstElementClass* elementClass = GST_ELEMENT_CLASS(klass);
    elementClass->change_state = ChangeState;
    gst_element_class_set_static_metadata(elementClass, "Stalling element", "Testing",
                                          "Waits in its change of state", "watchdogcdr");
}

gboolean PluginInit(GstPlugin* plugin) {
    return gst_element_register(plugin, "wdcstall", GST_RANK_NONE, stalling_element_get_type());
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, wdcstall, "A test element that stalls",
                  PluginInit, "0", "Proprietary", "watchdogcdr", "watchdogcdr")
