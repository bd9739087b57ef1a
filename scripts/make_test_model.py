#!/usr/bin/python3
"""Writes a tiny ONNX model for the tests of the ONNX Runtime loading.

    /usr/bin/python3 scripts/make_test_model.py OUT.onnx

Inputs:  "mix"  float [1, 2, 4], "gain" float [1]
Outputs: "scaled"  = mix * gain
         "shifted" = mix + [[0, 1, 2, 3], [4, 5, 6, 7]]
Uses Debian's python3-onnx; nothing is downloaded.
"""
import sys

import onnx
from onnx import TensorProto, helper


def build():
    offsets = helper.make_tensor("offsets", TensorProto.FLOAT, [1, 2, 4], [float(i) for i in range(8)])
    graph = helper.make_graph(
        [
            helper.make_node("Mul", ["mix", "gain"], ["scaled"]),
            helper.make_node("Add", ["mix", "offsets"], ["shifted"]),
        ],
        "morvink-test",
        [
            helper.make_tensor_value_info("mix", TensorProto.FLOAT, [1, 2, 4]),
            helper.make_tensor_value_info("gain", TensorProto.FLOAT, [1]),
        ],
        [
            helper.make_tensor_value_info("scaled", TensorProto.FLOAT, [1, 2, 4]),
            helper.make_tensor_value_info("shifted", TensorProto.FLOAT, [1, 2, 4]),
        ],
        initializer=[offsets],
    )
    model = helper.make_model(graph, producer_name="morvink-tests", opset_imports=[helper.make_opsetid("", 13)])
    model.ir_version = 7
    onnx.checker.check_model(model)
    return model


def main():
    if len(sys.argv) != 2:
        print("usage: make_test_model.py OUT.onnx", file=sys.stderr)
        return 2
    onnx.save(build(), sys.argv[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
