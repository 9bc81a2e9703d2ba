"""One libvips pipeline in one process, through libvips' GObject
introspection binding: IN loaded, saturation raised 30% by qova_saturation
or by libvips' own LCh route (colourspace to LCh, chroma times 1.3, back to
sRGB), saved as OUT (options in the file name, as vips takes them). The
file is read top to bottom as it is written, as the vips command does.
    bench/vips_pipeline.py qova|lch IN OUT
"""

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


def out(op):
    return GObject.Object.get_property(op, "out")


Vips.init(sys.argv[0])
route, source, target = sys.argv[1:4]
image = out(call(Vips.Foreign.find_load(source), filename=source, access=Vips.Access.SEQUENTIAL))
if route == "qova":
    result = out(call("qova_saturation", **{"in": image, "strength": 30}))
else:
    lch = out(call("colourspace", **{"in": image, "space": Vips.Interpretation.LCH}))
    scaled = out(call("linear", **{"in": lch, "a": Vips.ArrayDouble.new([1, 1.3, 1]),
                                   "b": Vips.ArrayDouble.new([0, 0, 0])}))
    result = out(call("colourspace", **{"in": scaled, "space": Vips.Interpretation.SRGB}))
filename, _, options = target.partition("[")
saver = Vips.Foreign.find_save(filename)
op = Vips.Operation.new(saver)
GObject.Object.set_property(op, "in", result)
GObject.Object.set_property(op, "filename", filename)
if options:
    Vips.Object.set_from_string(op, options.rstrip("]"))
if Vips.cache_operation_build(op) is None:
    sys.exit(f"{saver}: {Vips.error_buffer()}")
