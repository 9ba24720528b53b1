/*
 * Holds one canned board reply as a raw JSON string together with the ids and the key tests use
 * with it. Every id is a quoted string of digits, so the constants are string literals that must
 * match the reply character for character. Tests read board_reply(), find cards by kReadyCardId
 * and kBareCardId, and build the observer's keys for them with card_key.
 */
#pragma once
// A Planka 2 board as the instance's REST API answers `GET /api/boards/{id}`:
// the board under "item", everything on it under "included"; every id a
// string of digits; lists typed "active" or "closed", plus the two nameless
// system lists every board has ("archive" and "trash"), labels, task lists
// and tasks, card memberships and the other collections the real reply
// carries. On it: one ready card with its context, acceptance checks and a
// permission label; one ready card missing all three; one card in progress;
// one card in the trash and one in the archive.
#include <string>

namespace torvane::testkit::planka {

// Equals the id under "item" and every boardId under "included"; changing it means changing all of
// them in the reply.
inline constexpr const char* kBoardId = "1578436123951236096";
// The first card: in the list named "Ready for agent" (type active), with a non-empty description,
// the one cardLabels entry tying it to the only label, and the only task list, whose two tasks are
// one completed and one open.
inline constexpr const char* kReadyCardId = "1578436290125366281";    // complete
// Second card in the same list, placed after the ready one, with description null and no card
// label or task list; nothing else in the reply points at it.
inline constexpr const char* kBareCardId = "1578436290125366282";     // missing context, checks, limits
// A fixed key literal; the reply itself never contains it.
inline constexpr const char* kApiKey = "cle-planka-e2e";

// "planka:<card id>": the key the observer gives a card of this board.
inline std::string card_key(const char* id) { return std::string("planka:") + id; }

// Built once on first call as a function-local static and handed out by reference, so every caller
// reads the same string for the life of the program.
inline const std::string& board_reply() {
  // Besides the two cards named by constants: the third sits in "En cours" with prevListId the
  // "Ready for agent" list and two comments; the fourth sits in the list of type trash; the fifth
  // in the list of type archive, with isClosed true and prevListId the "Done" list. The trash and
  // archive lists have null name and position, unlike the four named lists. The single user
  // created every card and is the board's only member, as editor. Editing a card's listId or the
  // cardLabels, taskLists or tasks entries changes what the ready and bare cards carry.
  static const std::string reply = R"({"item": {"id": "1578436123951236096", "createdAt": "2026-11-02T08:14:05.312Z",
  "updatedAt": null, "position": 65536, "name": "Roadmap agents", "defaultView": "kanban", "defaultCardType": "project",
  "limitCardTypesToDefaultOne": false, "alwaysDisplayCardCreator": false, "projectId": "1578436002450638848",
  "isSubscribed": false},
 "included": {
  "users": [{"id": "1578435900457747456", "name": "Nadia Ferrant", "username": "nadia", "avatar": null}],
  "boardMemberships": [{"id": "1578436123993179137", "boardId": "1578436123951236096", "userId": "1578435900457747456",
    "role": "editor", "canComment": null}],
  "labels": [{"id": "1578436188375745539", "boardId": "1578436123951236096", "position": 65536, "name": "Revue humaine",
    "color": "berry-red", "createdAt": "2026-11-02T08:14:12.901Z", "updatedAt": null}],
  "lists": [
    {"id": "1578436123976401921", "boardId": "1578436123951236096", "type": "archive", "position": null, "name": null,
     "color": null, "createdAt": "2026-11-02T08:14:05.320Z", "updatedAt": null},
    {"id": "1578436123976401922", "boardId": "1578436123951236096", "type": "trash", "position": null, "name": null,
     "color": null, "createdAt": "2026-11-02T08:14:05.320Z", "updatedAt": null},
    {"id": "1578436241525966084", "boardId": "1578436123951236096", "type": "active", "position": 65536,
     "name": "Ready for agent", "color": null, "createdAt": "2026-11-02T08:14:19.203Z", "updatedAt": null},
    {"id": "1578436241525966085", "boardId": "1578436123951236096", "type": "active", "position": 131072,
     "name": "En cours", "color": null, "createdAt": "2026-11-02T08:14:21.118Z", "updatedAt": null},
    {"id": "1578436241525966086", "boardId": "1578436123951236096", "type": "active", "position": 196608,
     "name": "Review", "color": null, "createdAt": "2026-11-02T08:14:23.540Z", "updatedAt": null},
    {"id": "1578436241525966087", "boardId": "1578436123951236096", "type": "closed", "position": 262144,
     "name": "Done", "color": null, "createdAt": "2026-11-02T08:14:25.771Z", "updatedAt": null}],
  "cards": [
    {"id": "1578436290125366281", "boardId": "1578436123951236096", "listId": "1578436241525966084",
     "creatorUserId": "1578435900457747456", "prevListId": null, "coverAttachmentId": null, "type": "project",
     "position": 65536, "name": "Ajouter le mode sombre", "description": "Le thème suit le système.", "dueDate": null,
     "isDueCompleted": null, "stopwatch": null, "commentsTotal": 0, "isClosed": false,
     "listChangedAt": "2026-11-02T08:15:02.004Z", "createdAt": "2026-11-02T08:15:02.004Z", "updatedAt": null,
     "isSubscribed": false},
    {"id": "1578436290125366282", "boardId": "1578436123951236096", "listId": "1578436241525966084",
     "creatorUserId": "1578435900457747456", "prevListId": null, "coverAttachmentId": null, "type": "project",
     "position": 131072, "name": "Corriger l'export", "description": null, "dueDate": null, "isDueCompleted": null,
     "stopwatch": null, "commentsTotal": 0, "isClosed": false, "listChangedAt": "2026-11-02T08:15:40.611Z",
     "createdAt": "2026-11-02T08:15:40.611Z", "updatedAt": null, "isSubscribed": false},
    {"id": "1578436290125366283", "boardId": "1578436123951236096", "listId": "1578436241525966085",
     "creatorUserId": "1578435900457747456", "prevListId": "1578436241525966084", "coverAttachmentId": null,
     "type": "project", "position": 65536, "name": "Refonte", "description": "x", "dueDate": null,
     "isDueCompleted": null, "stopwatch": null, "commentsTotal": 2, "isClosed": false,
     "listChangedAt": "2026-11-03T10:01:11.250Z", "createdAt": "2026-11-02T08:16:03.477Z",
     "updatedAt": "2026-11-03T10:01:11.250Z", "isSubscribed": false},
    {"id": "1578436290125366284", "boardId": "1578436123951236096", "listId": "1578436123976401922",
     "creatorUserId": "1578435900457747456", "prevListId": "1578436241525966084", "coverAttachmentId": null,
     "type": "project", "position": 65536, "name": "Brouillon jeté", "description": "", "dueDate": null,
     "isDueCompleted": null, "stopwatch": null, "commentsTotal": 0, "isClosed": false,
     "listChangedAt": "2026-11-04T09:30:00.000Z", "createdAt": "2026-11-02T08:17:00.000Z",
     "updatedAt": "2026-11-04T09:30:00.000Z", "isSubscribed": false},
    {"id": "1578436290125366285", "boardId": "1578436123951236096", "listId": "1578436123976401921",
     "creatorUserId": "1578435900457747456", "prevListId": "1578436241525966087", "coverAttachmentId": null,
     "type": "project", "position": 65536, "name": "Ancienne tâche", "description": "", "dueDate": null,
     "isDueCompleted": null, "stopwatch": null, "commentsTotal": 0, "isClosed": true,
     "listChangedAt": "2026-11-05T09:30:00.000Z", "createdAt": "2026-11-01T08:17:00.000Z",
     "updatedAt": "2026-11-05T09:30:00.000Z", "isSubscribed": false}],
  "cardMemberships": [],
  "cardLabels": [{"id": "1578436310052503558", "cardId": "1578436290125366281", "labelId": "1578436188375745539",
    "createdAt": "2026-11-02T08:15:10.000Z", "updatedAt": null}],
  "taskLists": [{"id": "1578436350519148551", "cardId": "1578436290125366281", "position": 65536,
    "name": "Critères d'acceptation", "showOnFrontOfCard": true, "hideCompletedTasks": false,
    "createdAt": "2026-11-02T08:15:20.000Z", "updatedAt": null}],
  "tasks": [
    {"id": "1578436371666830344", "taskListId": "1578436350519148551", "linkedCardId": null, "assigneeUserId": null,
     "position": 65536, "name": "Contraste AA", "isCompleted": false, "createdAt": "2026-11-02T08:15:25.000Z",
     "updatedAt": null},
    {"id": "1578436371666830345", "taskListId": "1578436350519148551", "linkedCardId": null, "assigneeUserId": null,
     "position": 131072, "name": "Bascule persistée", "isCompleted": true, "createdAt": "2026-11-02T08:15:27.000Z",
     "updatedAt": "2026-11-02T09:00:00.000Z"}],
  "attachments": [],
  "customFieldGroups": [],
  "customFields": [],
  "customFieldValues": []}})";
  // The reference stays valid after the call; a test that needs a changed board copies the string
  // first.
  return reply;
}

}  // namespace torvane::testkit::planka
