// The pieces of one streamed request body between the I/O thread that
// reads them from the socket and the worker that hands them to the
// request's sink (parsing, writing to disk), so no I/O thread ever waits
// for a disk. The queue holds at most a few pieces: when it is full the
// I/O side stops reading that connection until the worker has taken one,
// so a body larger than memory, or a slow disk, never buffers more.
//
// One writer at a time drains the queue, so the sink sees the pieces in
// order; whichever side first finds no writer running starts one.
#pragma once

#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace qs::server {

class CBodyQueue {
 public:
  // `max_pieces` queued pieces of `piece_bytes` each at most.
  CBodyQueue(size_t max_pieces, size_t piece_bytes);

  // I/O side. An empty buffer of the piece size to read into (one given
  // back by the writer when there is one).
  std::vector<char> TakeBuffer();

  struct QSPushed {
    bool start_writer = false;  // no writer runs: the caller starts one
    bool full = false;          // stop reading until told to resume
  };
  // Queues a piece read from the socket; dropped once stopped.
  QSPushed Push(std::vector<char> piece);
  // The body was read to its end; true when the caller starts a writer
  // (to run the handler once the queue is empty).
  bool Finish();

  // Either side: no more pieces go to the sink. The I/O side stops when
  // the request ended otherwise (an error, a deadline, a refusal); the
  // writer when the sink said stop. Queued pieces are dropped.
  void Stop();

  // Writer side.
  enum class QSNext {
    kPiece,  // `*piece` holds the next piece
    kIdle,   // nothing queued yet: the writer ends, the next Push starts one
    kEnded,  // the body is whole and written: the writer runs the handler
    kStopped,
  };
  // `*resume_reader` is set when the I/O side paused on a full queue and
  // may read again now.
  QSNext Pop(std::vector<char>* piece, bool* resume_reader);
  // A written piece's buffer, for reuse.
  void GiveBack(std::vector<char> buffer);

 private:
  const size_t max_pieces_;
  const size_t piece_bytes_;
  std::mutex mutex_;
  std::deque<std::vector<char>> pieces_;
  std::vector<std::vector<char>> spare_;
  bool writer_running_ = false;
  bool finished_ = false;
  bool stopped_ = false;
  bool reader_paused_ = false;
};

}  // namespace qs::server
