<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

// Asks before a key is removed; the question shows the name its link
// carries (the id alone tells an administrator nothing).
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => view('server/confirm.html.twig', [
        'title' => 'Remove an SSH key', 'section' => 'server',
        'question' => 'Remove the SSH key', 'subject' => $request->param('name'),
        'consequence' => 'it can no longer log in as root.',
        'action' => '/server/keys/delete', 'field' => 'id', 'value' => $request->param('id'),
        'button' => 'Remove the key', 'back' => '/server/keys',
    ], $operator),
);
