// Runs two pipelines at once in this process, each to its end, and exits 0
// when both ended without an error:
//   watchdogcdr_two_pipelines "<description>" "<description>"
// The tracer comes from GST_TRACERS, as for gst-launch-1.0.

#include <gst/gst.h>

#include <cstdio>

namespace {

GstElement* Launch(const char* description) {
    GError* error = nullptr;
    GstElement* pipeline = gst_parse_launch(description, &error);
    if (pipeline == nullptr || error != nullptr) {
        std::fprintf(stderr, "cannot parse '%s': %s\n", description,
                     error != nullptr ? error->message : "?");
        return nullptr;
    }
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    return pipeline;
}

bool RunToTheEnd(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, GST_CLOCK_TIME_NONE, static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    gst_message_unref(message);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    return ended;
}

}  // namespace

int main(int argc, char** argv) {
    gst_init(&argc, &argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PIPELINE PIPELINE\n", argv[0]);
        return 2;
    }
    GstElement* first = Launch(argv[1]);
    GstElement* second = Launch(argv[2]);
    if (first == nullptr || second == nullptr)
        return 1;
    const bool firstEnded = RunToTheEnd(first);
    const bool secondEnded = RunToTheEnd(second);
    return firstEnded && secondEnded ? 0 : 1;
}
