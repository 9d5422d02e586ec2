#include "app/platform/linux/x11/screen_grabber.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include "app/platform/linux/x11/x_display.h"

namespace velmor::platform::x11 {

// Client-side mapping of one segment. The segment is marked for removal as soon as the server has
// attached it, so the kernel frees it when the last mapping goes, even after a crash.
struct ShmSegment {
  uint8_t* addr = nullptr;
  size_t size = 0;
  ~ShmSegment() {
    if (addr) shmdt(addr);
  }
};

struct ScreenGrabber::Attached {
  std::shared_ptr<ShmSegment> segment;
  XShmSegmentInfo info{};
};

namespace {

// At most this many segments stay attached: one being filled and one a consumer still holds covers
// the capture loop and a streamer that keeps the previous frame.
constexpr size_t kMaxSegments = 3;

std::shared_ptr<ShmSegment> createSegment(size_t bytes, int& shmid) {
  shmid = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
  if (shmid < 0) return nullptr;
  void* addr = shmat(shmid, nullptr, 0);
  if (addr == reinterpret_cast<void*>(-1)) {  // NOLINT(performance-no-int-to-ptr): shmat's failure value
    shmctl(shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  auto seg = std::make_shared<ShmSegment>();
  seg->addr = static_cast<uint8_t*>(addr);
  seg->size = bytes;
  return seg;
}

// An XImage header describing `data`, destroyed without freeing memory it does not own.
struct ImageHeaderDeleter {
  void operator()(XImage* img) const {
    img->data = nullptr;
    img->obdata = nullptr;
    XDestroyImage(img);
  }
};

}  // namespace

Result<PixelFormat> pixelFormatOf(const XImage& img) {
  if (img.bits_per_pixel != 32 || img.format != ZPixmap) {
    return Error{"unsupported pixel layout (" + std::to_string(img.bits_per_pixel) + " bits per pixel)"};
  }
  const bool lsb = img.byte_order == LSBFirst;
  if (img.red_mask == 0xff0000 && img.green_mask == 0xff00 && img.blue_mask == 0xff) {
    // 0x00RRGGBB: B, G, R, X in memory on a little-endian server.
    if (lsb) return PixelFormat::kBgrx;
  } else if (img.red_mask == 0xff && img.green_mask == 0xff00 && img.blue_mask == 0xff0000) {
    if (lsb) return PixelFormat::kRgbx;
  }
  return Error{"unsupported pixel layout (colour masks)"};
}

ScreenGrabber::ScreenGrabber(Display* display)
    : display_(display),
      visual_(DefaultVisual(display, DefaultScreen(display))),
      depth_(DefaultDepth(display, DefaultScreen(display))) {
  useShm_ = XShmQueryExtension(display);
}

ScreenGrabber::~ScreenGrabber() = default;

void ScreenGrabber::detach(Attached& a) {
  if (display_) XShmDetach(display_, &a.info);
}

void ScreenGrabber::release() {
  if (display_) {
    for (auto& a : pool_) detach(*a);
    XSync(display_, False);
  }
  pool_.clear();
  display_ = nullptr;
}

ScreenGrabber::Attached* ScreenGrabber::segmentFor(size_t bytes) {
  // A segment nobody else refers to can be filled again in place.
  for (auto& a : pool_) {
    if (a->segment.use_count() == 1 && a->segment->size >= bytes) return a.get();
  }
  // Otherwise make room: first a free but too small segment, then the oldest one (its memory lives on
  // in the Images that still hold it).
  size_t victim = pool_.size();
  for (size_t i = 0; i < pool_.size(); ++i) {
    if (pool_[i]->segment.use_count() == 1) {
      victim = i;
      break;
    }
  }
  if (victim == pool_.size() && pool_.size() >= kMaxSegments) victim = 0;
  if (victim < pool_.size()) {
    detach(*pool_[victim]);
    pool_.erase(pool_.begin() + static_cast<long>(victim));
  }

  auto a = std::make_unique<Attached>();
  int shmid = -1;
  a->segment = createSegment(bytes, shmid);
  if (!a->segment) return nullptr;
  a->info.shmid = shmid;
  a->info.shmaddr = reinterpret_cast<char*>(a->segment->addr);
  a->info.readOnly = False;
  ErrorTrap trap;
  const bool sent = XShmAttach(display_, &a->info);
  const auto err = trap.sync(display_);
  shmctl(shmid, IPC_RMID, nullptr);
  if (!sent || err) return nullptr;
  pool_.push_back(std::move(a));
  return pool_.back().get();
}

Result<Image> ScreenGrabber::grab(const MonitorBounds& rect) {
  if (!display_) return Error{"capturer closed"};
  if (rect.width <= 0 || rect.height <= 0) return Error{"empty display rectangle"};
  if (useShm_) {
    auto img = grabShm(rect);
    if (img || useShm_) return img;
    // The server refused to share memory with us (another host or IPC namespace): fall back for good.
  }
  return grabPlain(rect);
}

Result<Image> ScreenGrabber::grabShm(const MonitorBounds& rect) {
  std::unique_ptr<XImage, ImageHeaderDeleter> header(
      XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, nullptr,
                      static_cast<unsigned>(rect.width), static_cast<unsigned>(rect.height)));
  if (!header) return Error{"XShmCreateImage failed"};
  auto format = pixelFormatOf(*header);
  if (!format) return format.error();
  const size_t bytes = static_cast<size_t>(header->bytes_per_line) * static_cast<size_t>(rect.height);

  Attached* a = segmentFor(bytes);
  if (!a) {
    useShm_ = false;
    return Error{"shared memory unavailable"};
  }
  header->data = a->info.shmaddr;
  header->obdata = reinterpret_cast<char*>(&a->info);

  ErrorTrap trap;
  // XShmGetImage waits for its reply, so an error has already reached the trap when it returns.
  const bool ok =
      XShmGetImage(display_, DefaultRootWindow(display_), header.get(), rect.x, rect.y, AllPlanes);
  if (const auto& err = trap.error()) return Error{"XShmGetImage: " + *err};
  if (!ok) return Error{"XShmGetImage failed"};

  Image out;
  out.width = rect.width;
  out.height = rect.height;
  out.stride = header->bytes_per_line;
  out.format = *format;
  out.pixels = std::shared_ptr<uint8_t>(a->segment, a->segment->addr);
  return out;
}

Result<Image> ScreenGrabber::grabPlain(const MonitorBounds& rect) {
  ErrorTrap trap;
  XImage* raw =
      XGetImage(display_, DefaultRootWindow(display_), rect.x, rect.y, static_cast<unsigned>(rect.width),
                static_cast<unsigned>(rect.height), AllPlanes, ZPixmap);
  if (!raw) return Error{"XGetImage: " + trap.error().value_or("failed")};
  // The XImage owns its pixels; the frame keeps it alive instead of copying them out.
  std::shared_ptr<XImage> img(raw, [](XImage* i) { XDestroyImage(i); });
  auto format = pixelFormatOf(*img);
  if (!format) return format.error();

  Image out;
  out.width = rect.width;
  out.height = rect.height;
  out.stride = img->bytes_per_line;
  out.format = *format;
  out.pixels = std::shared_ptr<uint8_t>(img, reinterpret_cast<uint8_t*>(img->data));
  return out;
}

}  // namespace velmor::platform::x11
