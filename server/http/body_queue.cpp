// The bounded queue of a streamed body's pieces.
#include "server/http/body_queue.h"

#include <utility>

namespace qs::server {

CBodyQueue::CBodyQueue(size_t max_pieces, size_t piece_bytes)
    : max_pieces_(max_pieces < 1 ? 1 : max_pieces), piece_bytes_(piece_bytes) {}

std::vector<char> CBodyQueue::TakeBuffer() {
  std::vector<char> buffer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      buffer = std::move(spare_.back());
      spare_.pop_back();
    }
  }
  buffer.resize(piece_bytes_);
  return buffer;
}

CBodyQueue::QSPushed CBodyQueue::Push(std::vector<char> piece) {
  std::lock_guard<std::mutex> lock(mutex_);
  QSPushed pushed;
  if (stopped_) return pushed;
  pieces_.push_back(std::move(piece));
  pushed.start_writer = !writer_running_;
  writer_running_ = true;
  pushed.full = pieces_.size() >= max_pieces_;
  if (pushed.full) reader_paused_ = true;
  return pushed;
}

bool CBodyQueue::Finish() {
  std::lock_guard<std::mutex> lock(mutex_);
  finished_ = true;
  if (stopped_ || writer_running_) return false;
  writer_running_ = true;
  return true;
}

void CBodyQueue::Stop() {
  std::lock_guard<std::mutex> lock(mutex_);
  stopped_ = true;
  pieces_.clear();
}

CBodyQueue::QSNext CBodyQueue::Pop(std::vector<char>* piece, bool* resume_reader) {
  std::lock_guard<std::mutex> lock(mutex_);
  *resume_reader = false;
  if (stopped_) {
    writer_running_ = false;
    return QSNext::kStopped;
  }
  if (pieces_.empty()) {
    if (finished_) return QSNext::kEnded;
    writer_running_ = false;
    return QSNext::kIdle;
  }
  *piece = std::move(pieces_.front());
  pieces_.pop_front();
  if (reader_paused_) {
    reader_paused_ = false;
    *resume_reader = true;
  }
  return QSNext::kPiece;
}

void CBodyQueue::GiveBack(std::vector<char> buffer) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.size() < max_pieces_) spare_.push_back(std::move(buffer));
}

}  // namespace qs::server
