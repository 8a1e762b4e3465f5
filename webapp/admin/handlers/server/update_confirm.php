<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

// Asks before the program replaces itself.
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => view('server/confirm.html.twig', [
        'title' => 'Install the update', 'section' => 'server',
        'question' => 'Install the latest release over the running version', 'subject' => 'now',
        'consequence' => 'a database backup is made first, the program and the web apps are replaced, and the database is migrated; the panel may answer slowly for a moment.',
        'action' => '/server/updates/apply', 'field' => 'confirm', 'value' => 'yes',
        'button' => 'Install the update', 'back' => '/server/updates',
    ], $operator),
);
