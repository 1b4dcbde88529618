#pragma once

#include <ostream>

#include "engine/render/graphics.h"

namespace engine {

// Writes a frame log as one JSON document, for reading a frame after the fact:
//
//   { "records": N,
//     "cameras": [ { "name", "instanceId", "target",
//                    "passes": [ { "event", "name", "commands": [...] } ],
//                    "temporariesNotReturned": [texture...] } ],
//     "outside": [ command... ] }
//
// Cameras come in the order they began (one entry per CameraBegin marker, or per camera
// first met when the log has no markers; a camera rendered from inside another's work has
// an entry of its own). A camera's records are split into passes where a PassBegin
// marker or a change of render-pass event starts one (event -1: outside any pass).
// Records of no camera, the frame markers among them, go to "outside", in order.
//
// A command has "sequence", "kind" and "buffer" ("" for a direct call), and what its kind
// carries: "targets" {"color": [...], "depth"}, "material", "shader", "pass", "subMesh",
// "vertexCount", "instanceCount", "block" and "materialValues" (name -> value), the
// "materialKeywords" and "globalKeywords" in force, "source", "value" (a global or
// compute value, name -> value), "temporary" {"name", "texture"} for temporaries got and
// released, "textures" for the temporaries-not-returned report, "text" for keywords,
// samples and markers, "passTags" and "drawn" for culled draws, and "compute"
// {"shader", "kernel", "threadGroups": [x, y, z]} with "computeValues" (the parameters
// and the kernel's bindings it ran with) for dispatches.
//
// A texture is "Backbuffer" for the screen, else {"name", "width", "height"}; null for
// none. Values: floats and ints as numbers, vectors as [x, y, z, w], matrices as 16
// numbers in storage (column) order, textures as above, arrays as lists; a NaN or an
// infinity is written as null.
void WriteFrameJson(const FrameLog& log, std::ostream& out);

}  // namespace engine
