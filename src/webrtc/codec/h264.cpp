/*
 * Converts between Annex B H.264 streams and RTP payloads. The depacketizer writes each NAL unit
 * behind a four-byte start code, splitting STAP-A aggregates and joining FU-A fragments. Its
 * fu_open_ and fu_type_ fields carry one fragmented unit across the packets of a frame: BeginFrame
 * resets them and EndFrame checks them. The payloader walks the frame's NAL units and holds SPS
 * and PPS in param_sets_ until a later unit arrives. It then emits single-unit packets, one STAP-A
 * of held units, or FU-A fragments when a unit exceeds the limit.
 */
#include "webrtc/codec/h264.hpp"

#include <algorithm>
#include <string>

namespace webrtc::codec {
namespace {

void AppendNal(std::vector<uint8_t>& out, std::span<const uint8_t> nal) {
  out.insert(out.end(), std::begin(h264::kStartCode), std::end(h264::kStartCode));
  out.insert(out.end(), nal.begin(), nal.end());
}

// Big-endian; the caller guarantees two readable bytes at p.
uint16_t ReadU16(const uint8_t* p) { return uint16_t((p[0] << 8) | p[1]); }

}  // namespace

base::Result<size_t> H264Depacketizer::Unmarshal(std::span<const uint8_t> p, std::vector<uint8_t>& out) {
  if (p.empty()) return base::Fail("h264: empty payload");
  const uint8_t type = h264::NalType(p[0]);
  // A single NAL unit packet is the unit itself, header included, so it is copied whole.
  if (type >= 1 && type <= 23) {
    AppendNal(out, p);
    return sizeof h264::kStartCode + p.size();
  }
  if (type == h264::kStapA) return UnmarshalStapA(p, out);
  if (type == h264::kFuA) return UnmarshalFuA(p, out);
  return base::Fail("h264: unsupported packet type " + std::to_string(type));
}

base::Result<size_t> H264Depacketizer::UnmarshalStapA(std::span<const uint8_t> p, std::vector<uint8_t>& out) {
  if (p.size() < 3) return base::Fail("h264: empty STAP-A");
  const size_t before = out.size();
  // Example: payload [24][0 2][a b][0 1][c] reads length 2 at i=1 and length 1 at i=5, and ends at
  // i=8; it appends 6 + 5 = 11 bytes.
  for (size_t i = 1; i < p.size();) {
    if (p.size() - i < 2) return base::Fail("h264: truncated STAP-A unit size");
    const size_t len = ReadU16(&p[i]);
    i += 2;
    // Units appended before a bad length stay in out, which the interface allows because the frame
    // is unusable.
    if (len == 0 || len > p.size() - i) return base::Fail("h264: STAP-A unit size out of range");
    AppendNal(out, p.subspan(i, len));
    i += len;
  }
  return out.size() - before;
}

base::Result<size_t> H264Depacketizer::UnmarshalFuA(std::span<const uint8_t> p, std::vector<uint8_t>& out) {
  if (p.size() < 2) return base::Fail("h264: truncated FU-A header");
  const bool start = (p[1] & 0x80) != 0;
  const bool end = (p[1] & 0x40) != 0;
  const uint8_t type = h264::NalType(p[1]);
  const auto fragment = p.subspan(2);
  if (start) {
    // A second start while a unit is open means the earlier unit never got its end.
    if (fu_open_) return base::Fail("h264: FU-A start inside an unfinished fragmented unit");
    out.insert(out.end(), std::begin(h264::kStartCode), std::end(h264::kStartCode));
    out.push_back(uint8_t((p[0] & 0xe0) | type));  // F and NRI from the indicator
    out.insert(out.end(), fragment.begin(), fragment.end());
    // A packet with both S and E is a whole unit, so nothing stays open; fu_type_ lets later
    // fragments be matched to this unit.
    fu_open_ = !end;
    fu_type_ = type;
    return sizeof h264::kStartCode + 1 + fragment.size();
  }
  // A middle or end fragment must continue an open unit of the same type.
  if (!fu_open_ || type != fu_type_) return base::Fail("h264: FU-A fragment without its start");
  out.insert(out.end(), fragment.begin(), fragment.end());
  if (end) fu_open_ = false;
  return fragment.size();
}

base::Status H264Depacketizer::EndFrame() {
  if (fu_open_) {
    // Cleared before failing, so a following frame does not inherit the open state.
    fu_open_ = false;
    return base::Fail("h264: frame ends inside a fragmented unit");
  }
  return {};
}

bool H264Depacketizer::IsPartitionHead(std::span<const uint8_t> p) const {
  // A single byte cannot show a fragment's S bit, so it never opens a frame.
  if (p.size() < 2) return false;
  const uint8_t type = h264::NalType(p[0]);
  if (type == h264::kFuA || type == h264::kFuB) return (p[1] & 0x80) != 0;
  return true;
}

// --- payloader ---

void H264Payloader::EmitNal(std::span<const uint8_t> nal, size_t maxPayload, PayloadList& out) {
  if (nal.size() <= maxPayload) {
    out.Begin();
    out.Append(nal);
    out.End();
    return;
  }
  // The indicator keeps the unit's F and NRI bits, and the type moves into each fragment header.
  // Example: a 10-byte unit with limit 5 has a 9-byte body cut into three 3-byte chunks, giving
  // three 5-byte packets.
  const uint8_t indicator = uint8_t((nal[0] & 0xe0) | h264::kFuA);
  const uint8_t type = h264::NalType(nal[0]);
  const auto body = nal.subspan(1);
  // Packetize rejects limits below 3, so each chunk is at least one byte.
  const size_t chunk = maxPayload - 2;
  for (size_t off = 0; off < body.size(); off += chunk) {
    const size_t n = std::min(chunk, body.size() - off);
    uint8_t header = type;
    if (off == 0) header |= 0x80;
    if (off + n == body.size()) header |= 0x40;
    out.Begin();
    out.Append(indicator);
    out.Append(header);
    out.Append(body.subspan(off, n));
    out.End();
  }
}

void H264Payloader::FlushParameterSets(size_t maxPayload, PayloadList& out) {
  if (param_count_ == 0) return;
  // A single held unit goes out alone through EmitNal; two or more share one STAP-A when the
  // header byte and body fit.
  if (param_count_ > 1 && 1 + param_sets_.size() <= maxPayload) {
    out.Begin();
    out.Append(uint8_t(param_header_ | h264::kStapA));
    out.Append(param_sets_);
    out.End();
  } else {
    // Walks the [size:16][unit] records that HoldParameterSet wrote.
    for (size_t i = 0; i < param_sets_.size();) {
      const size_t len = ReadU16(&param_sets_[i]);
      EmitNal(std::span(param_sets_).subspan(i + 2, len), maxPayload, out);
      i += 2 + len;
    }
  }
  param_sets_.clear();
  param_count_ = 0;
  param_header_ = 0;
}

base::Status H264Payloader::Packetize(std::span<const uint8_t> frame, size_t maxPayload, PayloadList& out) {
  // With fewer than 3 bytes, a FU-A packet would have no room for fragment data.
  if (maxPayload < 3) return base::Fail("h264: payload limit too small");
  h264::ForEachNal(frame, [&](std::span<const uint8_t> nal) {
    const uint8_t type = h264::NalType(nal[0]);
    if (type == 0 || type == h264::kAud || type == h264::kFiller || type >= h264::kStapA) return;
    // Room for this unit in the STAP-A of the held parameter sets (header, sizes, units).
    const bool aggregable = nal.size() <= 0xffff && 1 + 2 + nal.size() <= maxPayload;
    // Example: with limit 100, a held 20-byte SPS (22-byte body) and a 70-byte slice give 1 + 22 +
    // 2 + 70 = 95, so the slice joins the STAP-A.
    const bool fitsWithHeld = aggregable && 1 + param_sets_.size() + 2 + nal.size() <= maxPayload;
    if (type == h264::kSps || type == h264::kPps) {
      // The hold never grows past one packet, however many parameter sets arrive.
      if (!fitsWithHeld) FlushParameterSets(maxPayload, out);
      // A parameter set too large for any STAP-A goes out alone, fragmented if needed.
      if (!aggregable) {
        EmitNal(nal, maxPayload, out);
        return;
      }
      HoldParameterSet(nal);
      return;
    }
    if (param_count_ > 0 && fitsWithHeld) {
      HoldParameterSet(nal);  // not a parameter set, but it rides in the same STAP-A
      FlushParameterSets(maxPayload, out);
      return;
    }
    // When the unit does not fit with the held sets, the held sets go first and the unit follows
    // alone.
    FlushParameterSets(maxPayload, out);
    EmitNal(nal, maxPayload, out);
  });
  // Parameter sets can still be held on return and go out with the next frame's first unit.
  return {};
}

void H264Payloader::HoldParameterSet(std::span<const uint8_t> nal) {
  // Packetize holds only units of at most 0xffff bytes, so two bytes carry the size.
  param_sets_.push_back(uint8_t(nal.size() >> 8));
  param_sets_.push_back(uint8_t(nal.size()));
  param_sets_.insert(param_sets_.end(), nal.begin(), nal.end());
  // STAP-A header: F set if any unit has it, NRI the largest of the units'.
  param_header_ = uint8_t(((param_header_ | nal[0]) & 0x80) | std::max(param_header_ & 0x60, nal[0] & 0x60));
  ++param_count_;
}

}  // namespace webrtc::codec
