#!/usr/bin/python3
"""Writes a tiny control-detector model folder whose output is known.

The network has the detector's real interface: input "image" [1, 3, S, S],
output "predictions" with 5 channels over the anchors of strides 8, 16 and 32.
Only the stride-8 level can score: its logit is gain * (mean red - mean green)
of the 8 x 8 cell plus offset, so red cells score high and grey, white or
black cells low. Every box extends `distance` strides from its anchor centre
on each side. Strides 16 and 32 always give logit -20.

Run with Debian's interpreter (/usr/bin/python3), which has python3-onnx.
"""
import argparse
import json
import os

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper


def main():
    p = argparse.ArgumentParser()
    p.add_argument("out", help="model folder to write (e.g. ControlDetector.mlpackage)")
    p.add_argument("--side", type=int, default=1280)
    p.add_argument("--gain", type=float, default=30.0)
    p.add_argument("--offset", type=float, default=-5.0)
    p.add_argument("--distance", type=float, default=0.5)
    p.add_argument("--layout", choices=["4d", "3d"], default="4d")
    p.add_argument("--dtype", choices=["float16", "float32"], default="float16")
    p.add_argument("--function", default=None, help="function name (default detect_<side>)")
    a = p.parse_args()

    s = a.side
    nodes, inits, heads = [], [], []
    for stride in (8, 16, 32):
        cells = s // stride
        w = np.zeros((5, 3, stride, stride), dtype=np.float32)
        b = np.full((5,), a.distance, dtype=np.float32)
        if stride == 8:
            w[0, 0] = a.gain / (stride * stride)
            w[0, 1] = -a.gain / (stride * stride)
            b[0] = a.offset
        else:
            b[0] = -20.0
        inits += [numpy_helper.from_array(w, f"w{stride}"), numpy_helper.from_array(b, f"b{stride}")]
        nodes.append(helper.make_node("Conv", ["image", f"w{stride}", f"b{stride}"], [f"conv{stride}"],
                                      kernel_shape=[stride, stride], strides=[stride, stride]))
        shape = [1, 5, 1, cells * cells] if a.layout == "4d" else [1, 5, cells * cells]
        inits.append(numpy_helper.from_array(np.array(shape, dtype=np.int64), f"shape{stride}"))
        nodes.append(helper.make_node("Reshape", [f"conv{stride}", f"shape{stride}"], [f"head{stride}"]))
        heads.append(f"head{stride}")
    axis = 3 if a.layout == "4d" else 2
    nodes.append(helper.make_node("Concat", heads, ["predictions"], axis=axis))

    n = sum((s // st) ** 2 for st in (8, 16, 32))
    out_shape = [1, 5, 1, n] if a.layout == "4d" else [1, 5, n]
    graph = helper.make_graph(
        nodes, "detector",
        [helper.make_tensor_value_info("image", TensorProto.FLOAT, [1, 3, s, s])],
        [helper.make_tensor_value_info("predictions", TensorProto.FLOAT, out_shape)],
        initializer=inits)
    model = helper.make_model(graph, opset_imports=[helper.make_opsetid("", 11)])
    model.ir_version = 6
    onnx.checker.check_model(model)

    os.makedirs(a.out, exist_ok=True)
    onnx.save(model, os.path.join(a.out, "model.onnx"))
    function = a.function or f"detect_{s}"
    manifest = {"functions": {function: {
        "model": "model.onnx",
        "inputs": [{"name": "image", "shape": [1, 3, s, s], "dataType": "float16"}],
        "outputs": [{"name": "predictions", "shape": out_shape, "dataType": a.dtype}],
    }}}
    with open(os.path.join(a.out, "manifest.json"), "w") as f:
        json.dump(manifest, f, indent=2)


if __name__ == "__main__":
    main()
