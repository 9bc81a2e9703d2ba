"""Loads IN, runs qova_hue on it and turns the result 90 degrees before
saving OUT, in one libvips pipeline through its GObject introspection
binding: the rotation asks the module for columns of the image."""

import sys

import gi

gi.require_version("Vips", "8.0")
from gi.repository import GObject, Vips  # noqa: E402


def call(name, **properties):
    op = Vips.Operation.new(name)
    for key, value in properties.items():
        GObject.Object.set_property(op, key, value)
    built = Vips.cache_operation_build(op)
    if built is None:
        sys.exit(f"{name}: {Vips.error_buffer()}")
    return built


Vips.init(sys.argv[0])
image = GObject.Object.get_property(call("pngload", filename=sys.argv[1]), "out")
hue = GObject.Object.get_property(call("qova_hue", **{"in": image, "strength": 40, "poles": "30,210.5"}), "out")
turned = GObject.Object.get_property(call("rot", **{"in": hue, "angle": Vips.Angle.D90}), "out")
call("pngsave", **{"in": turned, "filename": sys.argv[2]})
