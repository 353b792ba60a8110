// GLX requests that manage contexts, drawables and strings, with their
// replies. A client of the other byte order has its requests swapped by
// their layouts before these handlers run (glx_dispatch.cpp).
#include <cstdlib>
#include <cstring>

#include "core/os/connection.h"
#include "core/os/xalloc.h"
#include "core/protocol/visual.h"
#include "core/protocol/window.h"
#include "core/protocol/wire.h"
#include "core/os/xproto.h"
#include "core/wire/client_order.h"
#include "core/wire/glx.h"
#include "core/wire/swap.h"
#include "gdi/screen.h"
#include "glx/glx.h"

namespace {

// ---- replies ----

namespace glxw = xt::wire::glx;

// A reply built in the server's order, then its data (already in the
// client's): a client of the other order gets the reply's fixed part
// swapped by the layout of the request it answers.
int Send(ClientRecord* c, glxw::MinorOpcode op, uint8_t* rep, const void* data = nullptr, size_t bytes = 0) {
  // The swap is done in place, so the caller's reply is no longer in the server's order
  // afterwards. Data is never swapped here, so a caller that sends numbers must store them in the
  // client's order first, as WriteVisualConfigs does.
  if (c->swapped) xt::wire::SwapReply(*glxw::kModule.replies[Opcode(op)], rep, 32);
  WriteToClient(c, 32, rep);
  if (data && bytes) WriteToClient(c, static_cast<int>(bytes), data);
  return c->noClientException;
}

// Sets the value the error report carries and hands back the code, so a handler can refuse in one
// return statement. Handlers that return a bare code such as BadLength leave errorValue as it was.
int Fail(ClientRecord* c, uint32_t value, int code) {
  c->errorValue = value;
  return code;
}

GlxContextRecord* LookupContext(ClientRecord* c, uint32_t id) {
  // While the resource type is still zero no lookup is made and the id counts as unknown, so
  // callers have just the null case to handle.
  return GlxContextType ? static_cast<GlxContextRecord*>(
                              CheckedLookupResourceOfType(c, id, GlxContextType, SecurityUnknownAccess))
                        : nullptr;
}

GlxPixmapRecord* LookupGlxPixmap(ClientRecord* c, uint32_t id) {
  return GlxPixmapType ? static_cast<GlxPixmapRecord*>(
                             CheckedLookupResourceOfType(c, id, GlxPixmapType, SecurityUnknownAccess))
                       : nullptr;
}

VisualRecord* FindVisual(ScreenRecord* s, uint32_t vid) {
  for (int i = 0; i < s->numVisuals; ++i)
    if (s->visuals[i].vid == vid) return &s->visuals[i];
  return nullptr;
}

GlxVisualConfig* FindConfig(GlxScreen* gs, uint32_t vid) {
  // A config with vid 0 has no visual, and WriteVisualConfigs leaves it out too. Refusing 0 here
  // keeps a request for visual 0 from matching such an entry. A null screen is accepted, so
  // callers may pass the result of GlxScreenAt unchecked.
  if (!gs || !gs->configs || vid == 0) return nullptr;
  for (int i = 0; i < gs->numConfigs; ++i)
    if (static_cast<uint32_t>(gs->configs[i].vid) == vid) return &gs->configs[i];
  return nullptr;
}

GlxScreen* GlxScreenAt(uint32_t screen) {
  // The bound is GlxScreenCount, which is separate from ScreenCount: a caller that goes on to
  // index ScreenTable has to check that one as well. A screen without a probe function counts as
  // having no GLX.
  return GlxScreens && screen < static_cast<uint32_t>(GlxScreenCount) && GlxScreens[screen].probe
             ? &GlxScreens[screen]
             : nullptr;
}

void ReleaseBoundPixmap(GlxContextRecord* cx) {
  GlxPixmapRecord* p = cx->boundPixmap;
  if (!p) return;
  // Cleared before the count drops, so a second call for the same context finds nothing and cannot
  // count down twice.
  cx->boundPixmap = nullptr;
  // The record is held by its id and by each context bound to it, and goes when both are gone.
  // With one context bound and the id already freed, the count falls from 1 to 0 and the record is
  // freed here; with the id still alive it stays for later binds.
  if (--p->contextsBound <= 0 && !p->idAlive) {
    // Gives back the reference that GlxCreateGLXPixmap took on the X pixmap.
    p->screen->DestroyPixmap(p->pixmap);
    XallocFree(p);
  }
}

// The GL drawable a request names, with a context to reach it through: the
// tagged context when it is bound there, else any context bound to it.
GlxWinContext* ContextOnDrawable(uint32_t id, GlxContextRecord* tagged) {
  GlxWinDrawable* d = GlxWinLookupDrawable(id);
  if (!d) return nullptr;
  // The tagged context is preferred only if this very drawable is the one it is bound to; a tag
  // bound elsewhere falls through to the drawable's own binding. Null means that no context can
  // reach the drawable.
  if (tagged && tagged->driverContext && tagged->driverContext->drawable == d) return tagged->driverContext;
  return d->bound ? d->bound->context : nullptr;
}

// A string with its terminating zero after a reply of type Rep, whose
// `count` sets the string's length.
template <class Rep, class Count>
int SendString(GlxClientState* st, glxw::MinorOpcode op, const char* s, Count count) {
  ClientRecord* c = st->client;
  // A null string is sent as an empty one: length 0, four zero bytes of data and a count of 1.
  size_t len = s ? std::strlen(s) : 0;
  // Rounds the length plus its terminating zero up to a multiple of four: 3 gives 4, while 4 gives
  // 8. The zeroed buffer supplies both the terminator and the padding.
  size_t bytes = (len + 4) & ~size_t{3};
  auto* buf = static_cast<uint8_t*>(XallocZeroed(1, bytes));
  if (!buf) return BadAlloc;
  if (len) std::memcpy(buf, s, len);
  // The reply length is in four-byte words and must agree with the bytes sent: a string of 4 gives
  // 2 words for 8 bytes.
  Rep rep(c, static_cast<uint32_t>((len + 4) / 4));
  // The count includes the terminating zero but not the padding, so a string of 4 is reported as
  // 5.
  count(rep, static_cast<uint32_t>(len + 1));
  Send(c, op, rep.data(), buf, bytes);
  XallocFree(buf);
  return c->noClientException;
}

}  // namespace

// ---- contexts ----

int GlxCreateContext(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::CreateContext r(c);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.context(), vid = r.visual(), screen = r.screen(), shareId = r.shareList();
  bool direct = r.isDirect() != 0;
  GlxScreen* gs = GlxScreenAt(screen);
  // Both bounds are needed: the first covers GlxScreens, the second the ScreenTable entry read
  // next.
  if (!gs || screen >= static_cast<uint32_t>(ScreenCount)) return Fail(c, screen, BadValue);
  ScreenRecord* s = ScreenTable[screen];
  VisualRecord* visual = FindVisual(s, vid);
  GlxVisualConfig* config = FindConfig(gs, vid);
  // The visual has to be known to the X screen and also have a GLX config, since the driver is
  // given both.
  if (!visual || !config) return Fail(c, vid, BadValue);
  if (!IsNewClientID(id, c)) return Fail(c, id, BadIDChoice);
  GlxContextRecord* share = nullptr;
  if (shareId) {
    share = LookupContext(c, shareId);
    if (!share) return Fail(c, shareId, GLXBadContext);
    // A direct context has no driver context here, so there is nothing to share lists with.
    if (share->isDirect) return Fail(c, shareId, BadMatch);
    // Sharing needs a driver context on both sides, so a request for a direct context with a share
    // list quietly becomes an indirect one. The client learns the outcome through GlxIsDirect.
    direct = false;
  }
  auto* cx = static_cast<GlxContextRecord*>(XallocZeroed(1, sizeof(GlxContextRecord)));
  if (!cx) return BadAlloc;
  // For a direct context driverContext stays null from the zeroed allocation. Code that uses it
  // has to test isDirect first, as GlxMakeCurrent and GlxCopyContext do.
  if (!direct) {
    GlxEnsureProbed();
    cx->driverContext = gs->createContext(config, share ? share->driverContext : nullptr, visual, GlxNoteDriverError);
    if (!cx->driverContext) {
      // The record is not yet a resource, so no delete procedure will free it and it has to be
      // freed by hand.
      XallocFree(cx);
      return Fail(c, id, BadAlloc);
    }
    GlxNoteDriverContext();
  }
  // The record is filled in before AddResource, because a refusal there runs the delete procedure
  // on it.
  cx->screen = s;
  cx->glxScreen = gs;
  cx->visual = visual;
  cx->config = config;
  cx->id = id;
  cx->shareId = shareId;
  cx->idAlive = 1;
  cx->current = 0;
  cx->isDirect = direct ? 1 : 0;
  cx->renderMode = GL_RENDER;
  // A refused entry has been freed by the type's delete procedure.
  if (!AddResource(id, GlxContextType, cx)) return Fail(c, id, BadAlloc);
  return Success;
}

int GlxDestroyContext(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::DestroyContext r(c);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.context();
  // The lookup checks the type as well as the id, so this request cannot free a resource of
  // another kind.
  if (!LookupContext(c, id)) return Fail(c, id, GLXBadContext);
  // The record is left to the type's delete procedure and must not be touched after this.
  FreeResourceID(id, RT_NONE);
  return Success;
}

int GlxMakeCurrent(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::MakeCurrent r(c);
  if (!r.sizeMatches()) return BadLength;
  uint32_t drawable = r.drawable(), ctxId = r.context(), oldTag = r.oldContextTag();
  // Both zero means release the current context, both nonzero means bind. A mix, such as drawable
  // 0 with a context, is refused, so from here on a context implies a drawable.
  if ((drawable == 0) != (ctxId == 0)) return BadMatch;
  GlxContextRecord* prev = nullptr;
  if (oldTag) {
    prev = GlxLookupContextTag(st, oldTag);
    if (!prev) return Fail(c, oldTag, GLXBadContextTag);
    // A context in feedback or selection mode may not be left, since its results have not been
    // returned yet.
    if (prev->renderMode != GL_RENDER) return Fail(c, prev->id, GLXBadContextState);
  }
  GlxContextRecord* cx = nullptr;
  if (ctxId) {
    cx = LookupContext(c, ctxId);
    if (!cx) return Fail(c, ctxId, GLXBadContext);
    // A context current anywhere else is refused. The one under the old tag is let through, so a
    // client can move it to another drawable.
    if (cx != prev && cx->current) return BadAccess;
  }
  DrawableRecord* xd = nullptr;
  GlxPixmapRecord* gp = nullptr;
  GlxScreen* gs = nullptr;
  if (drawable) {
    // A GLX pixmap is a resource of its own type, so it is not found here and is tried in the
    // other branch. A plain X pixmap is found but is no window, which makes it a bad drawable.
    DrawableRecord* d = CheckedLookupDrawable(drawable, c, SecurityWriteAccess);
    if (d) {
      if (d->type != DRAWABLE_WINDOW) return Fail(c, drawable, GLXBadDrawable);
      auto* w = reinterpret_cast<WindowRecord*>(d);
      if (WindowVisual(w) != cx->visual->vid || d->screen != cx->screen) return Fail(c, drawable, BadMatch);
      gs = GlxScreenAt(static_cast<uint32_t>(d->screen->index));
      if (!gs) return Fail(c, drawable, BadMatch);
      xd = d;
    } else {
      gp = LookupGlxPixmap(c, drawable);
      if (!gp) return Fail(c, drawable, GLXBadDrawable);
      // The config is compared by address, which works because both records point into the same
      // screen's config array.
      if (gp->screen != cx->screen || gp->config != cx->config) return Fail(c, drawable, BadMatch);
      gs = gp->glxScreen;
      // The driver gets the underlying X pixmap's drawable but the GLX pixmap's id, which is the
      // id later requests name it by.
      xd = &gp->pixmap->drawable;
    }
  }
  if (prev && prev->needsFlush) {
    int err = Success;
    // glFlush acts on whatever context is current in GL, so the old one is made current through
    // its tag first. This has to happen before the bind below replaces it.
    if (!GlxContextFromTag(st, oldTag, &err)) return err;
    glFlush();
    prev->needsFlush = 0;
  }
  if (cx && !cx->isDirect) {
    // Preset so that a driver that fails without giving a reason still yields an error.
    int err = GLXBadCurrentWindow;
    GlxWinContext* before = prev && !prev->isDirect ? prev->driverContext : nullptr;
    // gs and xd are set here, because a context without a drawable was refused above. A direct
    // context skips this call, having no driver context to bind.
    bool ok = gs->bindContext(cx->driverContext, before, xd, drawable, cx->config, &err);
    // The driver has changed what is current in GL.
    GlxForgetCurrentContext();
    if (!ok) return err;
  }
  uint32_t tag = 0;
  if (prev) {
    // The old pixmap is released before the new one is counted. If one context is bound again to
    // the same pixmap, the count may touch zero in between, but the record survives because its id
    // is still alive.
    ReleaseBoundPixmap(prev);
    // The old tag is reused for the new context, so the client keeps its tag number across a
    // switch. When cx is null the slot is emptied.
    GlxSetContextTag(st, oldTag, cx);
    // Releasing comes before GlxMarkContextCurrent below: cx may be the same context as prev, and
    // the other order would undo the mark.
    GlxReleaseContext(prev);
    tag = oldTag;
  } else if (cx) {
    tag = GlxAddContextTag(st, cx);
    if (!tag) return BadAlloc;
  }
  if (cx) {
    if (gp) {
      gp->contextsBound++;
      cx->boundPixmap = gp;
    }
    GlxMarkContextCurrent(cx);
  } else {
    // A release is answered with tag 0, even though the old tag was copied above.
    tag = 0;
  }
  glxw::MakeCurrentReply rep(c);
  rep.contextTag(tag);
  return Send(c, glxw::MakeCurrent::kOpcode, rep.data());
}

int GlxIsDirect(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::IsDirect r(c);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.context();
  GlxContextRecord* cx = LookupContext(c, id);
  if (!cx) return Fail(c, id, GLXBadContext);
  glxw::IsDirectReply rep(c);
  rep.isDirect(cx->isDirect);
  return Send(c, glxw::IsDirect::kOpcode, rep.data());
}

int GlxQueryVersion(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  // The version the client sends is not looked at; the reply gives the server's own, and the
  // client has to settle on a common one.
  if (!glxw::QueryVersion(c).sizeMatches()) return BadLength;
  glxw::QueryVersionReply rep(c);
  rep.majorVersion(static_cast<uint32_t>(GlxMajorVersion));
  rep.minorVersion(static_cast<uint32_t>(GlxMinorVersion));
  return Send(c, glxw::QueryVersion::kOpcode, rep.data());
}

int GlxWaitGL(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::WaitGL r(c);
  if (!r.sizeMatches()) return BadLength;
  int err = Success;
  if (!GlxContextFromTag(st, r.contextTag(), &err)) return err;
  // glFinish returns once the context's GL commands are complete. The tag lookup above has made
  // that context current, and without it another context could be finished instead.
  glFinish();
  return Success;
}

int GlxWaitX(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::WaitX r(c);
  if (!r.sizeMatches()) return BadLength;
  int err = Success;
  // The tag check is the whole of the request: a bad tag gives its error, a good one succeeds with
  // no reply.
  if (!GlxContextFromTag(st, r.contextTag(), &err)) return err;
  return Success;
}

int GlxCopyContext(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::CopyContext r(c);
  if (!r.sizeMatches()) return BadLength;
  uint32_t srcId = r.src(), dstId = r.dest(), mask = r.mask(), srcTag = r.srcContextTag();
  GlxContextRecord* src = LookupContext(c, srcId);
  if (!src) return Fail(c, srcId, GLXBadContext);
  GlxContextRecord* dst = LookupContext(c, dstId);
  if (!dst) return Fail(c, dstId, GLXBadContext);
  // Direct contexts have no driver context to copy from or to, and the copy goes through a single
  // screen's driver, so both must belong to the same one.
  if (src->isDirect || dst->isDirect || src->glxScreen != dst->glxScreen) return Fail(c, srcId, BadMatch);
  if (dst->current) return Fail(c, dstId, BadAccess);
  if (srcTag) {
    GlxContextRecord* tagged = GlxLookupContextTag(st, srcTag);
    if (!tagged) return Fail(c, srcTag, GLXBadContextTag);
    // The tag must stand for the source itself, otherwise the finish below would complete some
    // other context's commands.
    if (tagged != src) return Fail(c, srcTag, BadMatch);
    int err = Success;
    if (!GlxContextFromTag(st, srcTag, &err)) return err;
    // Pending commands may still change the source's state, so they are completed before it is
    // copied. That also settles any flush owed.
    glFinish();
    src->needsFlush = 0;
  }
  // A copy the driver refuses is reported against the mask.
  if (!src->glxScreen->copyContext(src->driverContext, dst->driverContext, mask)) return Fail(c, mask, BadValue);
  return Success;
}

int GlxSwapBuffers(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::SwapBuffers r(c);
  if (!r.sizeMatches()) return BadLength;
  uint32_t tag = r.contextTag(), drawable = r.drawable();
  DrawableRecord* d = CheckedLookupDrawable(drawable, c, SecurityWriteAccess);
  GlxPixmapRecord* gp = nullptr;
  if (d) {
    if (d->type != DRAWABLE_WINDOW) return Fail(c, drawable, GLXBadDrawable);
  } else {
    gp = LookupGlxPixmap(c, drawable);
    if (!gp) return Fail(c, drawable, GLXBadDrawable);
  }
  GlxContextRecord* cx = nullptr;
  if (tag) {
    cx = GlxLookupContextTag(st, tag);
    if (!cx) return Fail(c, tag, GLXBadContextTag);
    int err = Success;
    if (!GlxContextFromTag(st, tag, &err)) return err;
    // Drawing still queued in the tagged context has to land before the buffers are swapped. A tag
    // of 0 skips this step and leaves the choice of context to the drawable's own binding.
    glFinish();
    cx->needsFlush = 0;
  }
  // The drawable the request names is the one swapped, whichever drawable the
  // tagged context is bound to.
  GlxWinContext* on = ContextOnDrawable(drawable, cx);
  // A GLX pixmap has its image copied out to the X pixmap instead of being swapped. With no
  // context bound to the drawable, either branch does nothing more and the request still succeeds.
  if (gp) {
    glFlush();
    if (on) gp->glxScreen->copyToPixmap(on);
  } else if (on) {
    // d is not null here: the lookups above leave either d or gp set.
    if (GlxScreen* gs = GlxScreenAt(static_cast<uint32_t>(d->screen->index))) gs->swapBuffers(on);
  }
  return Success;
}

// ---- GLX pixmaps ----

int GlxCreateGLXPixmap(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::CreateGLXPixmap r(c);
  if (!r.sizeMatches()) return BadLength;
  uint32_t screen = r.screen(), vid = r.visual(), pixmapId = r.pixmap(), id = r.glxPixmap();
  DrawableRecord* d = CheckedLookupDrawable(pixmapId, c, SecurityReadAccess);
  if (!d || d->type != DRAWABLE_PIXMAP) return Fail(c, pixmapId, BadPixmap);
  auto* pixmap = reinterpret_cast<PixmapRecord*>(d);
  ScreenRecord* s = d->screen;
  // The pixmap already belongs to a screen, and the one named in the request must agree with it.
  if (!s || screen != static_cast<uint32_t>(s->index)) return BadMatch;
  VisualRecord* visual = FindVisual(s, vid);
  if (!visual) return Fail(c, vid, BadValue);
  // Drawing with this visual needs a pixmap of the same depth; a visual of 24 planes refuses a
  // pixmap of depth 16.
  if (d->depth != visual->nplanes) return BadMatch;
  GlxScreen* gs = GlxScreenAt(screen);
  // gs may be null on a screen without GLX; FindConfig then finds nothing and the request fails on
  // the visual.
  GlxVisualConfig* config = FindConfig(gs, vid);
  if (!config) return Fail(c, vid, BadValue);
  if (!IsNewClientID(id, c)) return Fail(c, id, BadIDChoice);
  auto* p = static_cast<GlxPixmapRecord*>(XallocZeroed(1, sizeof(GlxPixmapRecord)));
  if (!p) return BadAlloc;
  p->pixmap = pixmap;
  p->config = config;
  p->glxScreen = gs;
  p->screen = s;
  p->idAlive = 1;
  p->contextsBound = 0;
  // Keeps the X pixmap alive after the client frees its own id for it. It has to come before
  // AddResource, since a refusal there gives the reference back.
  pixmap->refcnt++;
  // A refused entry has released the record and its pixmap reference.
  if (!AddResource(id, GlxPixmapType, p)) return BadAlloc;
  return Success;
}

int GlxDestroyGLXPixmap(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::DestroyGLXPixmap r(c);
  if (!r.sizeMatches()) return BadLength;
  uint32_t id = r.glxPixmap();
  if (!LookupGlxPixmap(c, id)) return Fail(c, id, GLXBadPixmap);
  // A context still bound to the pixmap keeps the record in use after its id is gone;
  // ReleaseBoundPixmap then frees it with the last binding.
  FreeResourceID(id, RT_NONE);
  return Success;
}

// ---- configs and strings ----

namespace {

int WriteVisualConfigs(GlxClientState* st, uint32_t screen) {
  ClientRecord* c = st->client;
  if (screen >= static_cast<uint32_t>(ScreenCount)) return Fail(c, screen, BadValue);
  GlxScreen* gs = GlxScreenAt(screen);
  // The count is that of the configs sent, which a failed fill leaves out.
  uint32_t n = 0;
  // This test must match the one in the filling loop below, or the buffer and the counts in the
  // reply would not fit what is written.
  if (gs && gs->configs)
    for (int i = 0; i < gs->numConfigs; ++i) n += gs->configs[i].vid != 0;
  // Each config takes 32 words of 4 bytes. Three configs make 384 bytes, and the reply length
  // below is 96 words.
  size_t bytes = size_t{n} * 128;
  // With no configs to send, 4 bytes are still requested, so a null result can only mean that
  // memory ran out. Such a reply carries zero visuals and no data.
  auto* data = static_cast<uint8_t*>(XallocZeroed(1, bytes ? bytes : 4));
  if (!data) return BadAlloc;
  uint8_t* p = data;
  for (int i = 0; gs && gs->configs && i < gs->numConfigs; ++i) {
    const GlxVisualConfig& v = gs->configs[i];
    if (!v.vid) continue;
    // The first 18 words are bare values that the client tells apart by position. The other 14 are
    // seven pairs, each a property code followed by its value. Changing the order or number of the
    // bare values would break clients.
    const int32_t words[32] = {v.vid,
                               v.cls,
                               v.rgba,
                               v.redBits,
                               v.greenBits,
                               v.blueBits,
                               v.alphaBits,
                               v.accumRedBits,
                               v.accumGreenBits,
                               v.accumBlueBits,
                               v.accumAlphaBits,
                               v.doubleBuffer,
                               v.stereo,
                               v.bufferSize,
                               v.depthSize,
                               v.stencilSize,
                               v.auxBuffers,
                               v.level,
                               0x20,
                               v.visualRating,
                               0x23,
                               v.transparentType,
                               0x25,
                               v.transparentRed,
                               0x26,
                               v.transparentGreen,
                               0x27,
                               v.transparentBlue,
                               0x28,
                               v.transparentAlpha,
                               0x24,
                               v.transparentIndex};
    // Stored in the client's order here, because Send swaps just the fixed part of the reply.
    xt::wire::InClientOrder(c, [&](auto order) {
      for (int w = 0; w < 32; ++w) xt::wire::Store32<decltype(order)>(p + 4 * w, static_cast<uint32_t>(words[w]));
    });
    p += 4 * 32;
  }
  glxw::GetVisualConfigsReply rep(c, n * 32);
  rep.numVisuals(n);
  // Counts words per config, so a property pair counts as two.
  rep.numProperties(32);
  Send(c, glxw::GetVisualConfigs::kOpcode, rep.data(), data, bytes);
  XallocFree(data);
  return c->noClientException;
}

}  // namespace

int GlxGetVisualConfigs(GlxClientState* st, uint8_t*) {
  glxw::GetVisualConfigs r(st->client);
  if (!r.sizeMatches()) return BadLength;
  return WriteVisualConfigs(st, r.screen());
}

int GlxVendorPrivate(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  // Any length past the header will do: the code alone is answered.
  glxw::VendorPrivate r(c);
  // The length includes the two-word header, which must be present for the vendor code to be read.
  if (r.words() < 2) return BadLength;
  return Fail(c, r.vendorCode(), GLXUnsupportedPrivateRequest);
}

int GlxQueryExtensionsString(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::QueryExtensionsString r(c);
  if (!r.sizeMatches()) return BadLength;
  uint32_t screen = r.screen();
  GlxScreen* gs = GlxScreenAt(screen);
  if (!gs || screen >= static_cast<uint32_t>(ScreenCount)) return Fail(c, screen, BadValue);
  // The two string replies name their count field differently, so each caller passes a small
  // function that sets it.
  return SendString<glxw::QueryExtensionsStringReply>(st, r.kOpcode, gs->extensions,
                                                      [](auto& rep, uint32_t n) { rep.n(n); });
}

int GlxQueryServerString(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::QueryServerString r(c);
  if (!r.sizeMatches()) return BadLength;
  uint32_t screen = r.screen(), name = r.name();
  GlxScreen* gs = GlxScreenAt(screen);
  if (!gs || screen >= static_cast<uint32_t>(ScreenCount)) return Fail(c, screen, BadValue);
  const char* s = name == 1 ? gs->vendor : name == 2 ? gs->version : name == 3 ? gs->extensions : nullptr;
  // Covers an unknown name and also a known one whose string the screen lacks.
  // GlxQueryExtensionsString differs here: it sends a null string as an empty one.
  if (!s) return Fail(c, name, BadValue);
  return SendString<glxw::QueryServerStringReply>(st, r.kOpcode, s, [](auto& rep, uint32_t n) { rep.strLen(n); });
}

int GlxClientInfo(GlxClientState* st, uint8_t*) {
  ClientRecord* c = st->client;
  glxw::ClientInfo r(c);
  // The fixed part has to be present before the string length can be read from it.
  if (!r.sizeAtLeast()) return BadLength;
  uint32_t len = r.strLen();
  // The request must be exactly as long as its string, padded to a whole word: 5 bytes take two
  // words past the fixed part. The sum is in 64 bits because a length near the 32-bit limit would
  // wrap to a small number, pass the test and make the copy below read past the request.
  if (r.words() != (glxw::ClientInfo::kFixedBytes + uint64_t{len} + 3) / 4) return BadLength;
  char* copy = static_cast<char*>(std::malloc(size_t{len} + 1));
  if (!copy) return BadAlloc;
  if (len) std::memcpy(copy, r.string().data(), len);
  // The length sent need not cover a terminating zero, so one is added in the extra byte.
  copy[len] = 0;
  // The earlier string is dropped only after the new one is ready, so a failed allocation leaves
  // the client's record as it was. The string comes from malloc, not Xalloc, and must be released
  // with free.
  std::free(st->clientExtensions);
  st->clientExtensions = copy;
  st->clientMajor = static_cast<int32_t>(r.majorVersion());
  st->clientMinor = static_cast<int32_t>(r.minorVersion());
  return Success;
}
