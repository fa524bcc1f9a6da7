# Writes small stand-ins for the voice-detector model: the probability is the largest input sample, the
# state passes through. Variants lack a node or give an output of the wrong element type.
# Usage: vad_graphs.py VARIANT OUT.onnx   (VARIANT: max, max-int32, no-state, no-stateN, int-output, int-state)
import sys

from onnx import TensorProto, helper, save

variant, out = sys.argv[1], sys.argv[2]
state_name = "h" if variant == "no-state" else "state"
state_out = "stateX" if variant == "no-stateN" else "stateN"
sr_type = TensorProto.INT32 if variant == "max-int32" else TensorProto.INT64

inputs = [
    helper.make_tensor_value_info("input", TensorProto.FLOAT, ["N", "T"]),
    helper.make_tensor_value_info(state_name, TensorProto.FLOAT, [2, "B", 128]),
    helper.make_tensor_value_info("sr", sr_type, []),
]
nodes = [helper.make_node("ReduceMax", ["input"], ["peak"], keepdims=1)]
if variant == "int-output":
    nodes.append(helper.make_node("Cast", ["peak"], ["output"], to=TensorProto.INT64))
    output_type = TensorProto.INT64
else:
    nodes.append(helper.make_node("Identity", ["peak"], ["output"]))
    output_type = TensorProto.FLOAT
if variant == "int-state":
    nodes.append(helper.make_node("Cast", [state_name], [state_out], to=TensorProto.INT64))
    state_type = TensorProto.INT64
else:
    nodes.append(helper.make_node("Identity", [state_name], [state_out]))
    state_type = TensorProto.FLOAT
outputs = [
    helper.make_tensor_value_info("output", output_type, ["N", 1]),
    helper.make_tensor_value_info(state_out, state_type, [2, "B", 128]),
]
graph = helper.make_graph(nodes, "vad-stand-in", inputs, outputs)
save(helper.make_model(graph, opset_imports=[helper.make_opsetid("", 13)]), out)
