// Every entry point that the module exports, by family; the ordinals are in YXACTIVE.def, the
// conditions, actions and expressions in the catalogue's table. A routine receives every
// argument of its family, also those that it does not read.
#pragma once

#include "host/records.h"
#include "win16/startup.h"

extern "C" {

// Start-up, exit, registration and run-object services.
win16::WORD WEP(win16::WORD exitType);
win16::WORD RUNTIMESTUB();
win16::WORD GETRUNOBJECTINFOS(yx::DWORD ignored, yx::SEGPTR runInfos);
win16::WORD GETRUNOBJECTDATASIZE(yx::DWORD, yx::DWORD);
win16::WORD CREATERUNOBJECT(yx::SEGPTR run, yx::DWORD, yx::DWORD);
win16::WORD DESTROYRUNOBJECT(yx::SEGPTR run, yx::DWORD);
yx::RunObjectRoutine HANDLERUNOBJECT;
win16::WORD DISPLAYRUNOBJECT(yx::DWORD);
win16::WORD REINITRUNOBJECT(yx::DWORD);
win16::WORD PAUSERUNOBJECT(yx::DWORD);
win16::WORD CONTINUERUNOBJECT(yx::DWORD);
win16::WORD CHANGERUNDATA(yx::DWORD, yx::DWORD);

// Conditions, actions and expressions, as the catalogue lists them.
#define YX_CONDITION(code, name, routine, ...) yx::ConditionRoutine routine;
#define YX_ACTION(code, name, routine, ...) yx::ActionRoutine routine;
#define YX_EXPRESSION(code, name, routine, ...) yx::ExpressionRoutine routine;
#define YX_SEPARATOR(family, path)
#include "editor/catalogue_table.inc"
#undef YX_SEPARATOR
#undef YX_EXPRESSION
#undef YX_ACTION
#undef YX_CONDITION

// Editor entry points. Each receives the argument bytes the authoring editor pushes, first
// argument first; the comment gives the byte count.
win16::WORD INITIALIZE(yx::DWORD, win16::WORD);                                             // 6
win16::WORD FREE(yx::DWORD);                                                                // 4
win16::WORD LOADOBJECT(yx::DWORD, yx::DWORD, yx::DWORD, win16::WORD);                       // 14
void UNLOADOBJECT(yx::DWORD, yx::DWORD, win16::WORD);                                       // 10
void UPDATEFILENAMES(yx::DWORD, yx::DWORD, yx::DWORD, yx::DWORD);                           // 16
win16::WORD UPDATEEDITSTRUCTURE(yx::DWORD, yx::DWORD);                                      // 8
void DEFAULTOI(yx::DWORD, yx::DWORD);                                                       // 8
void PUTOBJECT(yx::DWORD, yx::DWORD, yx::DWORD, win16::WORD);                               // 14
void REMOVEOBJECT(yx::DWORD, yx::DWORD, yx::DWORD, win16::WORD);                            // 14
win16::WORD SELECTPOPUP(yx::DWORD, yx::DWORD, yx::DWORD, yx::DWORD, yx::DWORD, yx::DWORD);  // 24
win16::WORD REBUILDEXT(yx::DWORD, yx::DWORD, yx::DWORD, yx::DWORD, yx::DWORD, yx::DWORD);   // 24
void ENDMODIFYOBJECT(yx::DWORD, yx::DWORD, win16::WORD);                                    // 10
win16::WORD ISTRANSPARENT(yx::DWORD, yx::DWORD, yx::DWORD, yx::DWORD);                      // 16
void PREPARETOWRITEOBJECT(yx::DWORD, yx::DWORD, yx::DWORD);                                 // 12

yx::DWORD GETINFOS(win16::WORD infoKind);                                  // 2
win16::WORD CREATEOBJECT(yx::DWORD, yx::DWORD, yx::SEGPTR editStructure);  // 12
win16::WORD MODIFYOBJECT(yx::DWORD, yx::SEGPTR editStructure, yx::DWORD, yx::DWORD,
                         win16::WORD changeKind, yx::SEGPTR sizeRecord);                  // 22
void GETOBJECTRECT(yx::DWORD, yx::SEGPTR rect, yx::DWORD, yx::SEGPTR editStructure);      // 16
win16::WORD GETOBJECTCURSOR(yx::DWORD, yx::DWORD, yx::DWORD, yx::DWORD);                  // 16
win16::WORD MAKEICON(yx::DWORD, yx::SEGPTR iconBuffer, yx::DWORD, yx::DWORD, yx::DWORD);  // 20
win16::WORD EDITORDISPLAY(yx::SEGPTR view, yx::DWORD, yx::DWORD, yx::DWORD,
                          yx::SEGPTR position);  // 20
win16::WORD GETDESC(yx::DWORD, yx::SEGPTR output, win16::WORD, yx::SEGPTR text, yx::DWORD,
                    yx::DWORD);                                                           // 22
win16::WORD APPENDPOPUP(yx::DWORD, win16::WORD menu, win16::WORD, yx::DWORD, yx::DWORD);  // 16
win16::WORD SETUPPROC(win16::WORD dialog, win16::WORD message, win16::WORD wParam,
                      yx::DWORD lParam);  // 10

// Catalogue queries.
win16::WORD GETCONDITIONMENU(yx::DWORD, yx::DWORD, yx::DWORD);  // 12
win16::WORD GETACTIONMENU(yx::DWORD, yx::DWORD, yx::DWORD);
win16::WORD GETEXPRESSIONMENU(yx::DWORD, yx::DWORD, yx::DWORD);
win16::WORD GETCONDITIONTITLE(yx::DWORD, win16::WORD code, win16::WORD parameter, yx::SEGPTR buffer,
                              win16::WORD size);  // 14
win16::WORD GETACTIONTITLE(yx::DWORD, win16::WORD code, win16::WORD parameter, yx::SEGPTR buffer,
                           win16::WORD size);
win16::WORD GETEXPRESSIONTITLE(yx::DWORD, win16::WORD code, yx::SEGPTR buffer,
                               win16::WORD size);                      // 12
win16::WORD GETCONDITIONCODEFROMMENU(yx::DWORD, win16::WORD command);  // 6
win16::WORD GETACTIONCODEFROMMENU(yx::DWORD, win16::WORD command);
win16::WORD GETEXPRESSIONCODEFROMMENU(yx::DWORD, win16::WORD command);
yx::SEGPTR GETCONDITIONINFOS(yx::DWORD, win16::WORD code);  // 6
yx::SEGPTR GETACTIONINFOS(yx::DWORD, win16::WORD code);
yx::SEGPTR GETEXPRESSIONINFOS(yx::DWORD, win16::WORD code);
win16::WORD GETCONDITIONSTRING(yx::DWORD, win16::WORD code, yx::SEGPTR buffer,
                               win16::WORD size);  // 12
win16::WORD GETACTIONSTRING(yx::DWORD, win16::WORD code, yx::SEGPTR buffer, win16::WORD size);
win16::WORD GETEXPRESSIONSTRING(yx::DWORD, win16::WORD code, yx::SEGPTR buffer, win16::WORD size);

// The routines that a host does not run frame after frame (all but the frame handler, Run
// Command, the Pattern Running condition, the scans and the services that a host calls for
// every object), optimised for size rather than speed: the 16-bit build has one code segment of
// 64 KB for all of the module's code.
[[gnu::cold]] win16::WORD WEP(win16::WORD exitType);
[[gnu::cold]] win16::WORD RUNTIMESTUB();
[[gnu::cold]] win16::WORD GETRUNOBJECTINFOS(yx::DWORD ignored, yx::SEGPTR runInfos);
[[gnu::cold]] win16::WORD CREATERUNOBJECT(yx::SEGPTR run, yx::DWORD, yx::DWORD);
[[gnu::cold]] win16::WORD DESTROYRUNOBJECT(yx::SEGPTR run, yx::DWORD);
[[gnu::cold]] yx::ConditionRoutine CNDPATTERNLOADED, CNDPATTERNRECORDING, CNDPATTERNEVENT,
    CNDPATTERNEND;
[[gnu::cold]] yx::ActionRoutine ACTSETPARENT, ACTSETCHILD, ACTPINCHILD, ACTLINKDIR, ACTLINKX,
    ACTLINKY, ACTUNPINCHILD, ACTUNPINPARENT, ACTRUNPATTERN, ACTSTOPPATTERN, ACTRECORDPATTERN,
    ACTSETHOTSPOTX, ACTSETHOTSPOTY, ACTDISTANCE, ACTPOINT, ACTSETPATTERN, ACTPATTERNPOSITION,
    ACTRESTARTPATTERN, ACTDIRABS, ACTDIRREL, ACTDIRIGNORE;
[[gnu::cold]] yx::ExpressionRoutine EXPGETPARENT, EXPCHILDCOUNT, EXPGETCHILD, EXPGETHOTSPOTX,
    EXPGETHOTSPOTY, EXPGETOFFSETX, EXPGETOFFSETY, EXPDISTANCE;
}
