<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

// Asks before a task is deleted.
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => view('server/confirm.html.twig', [
        'title' => 'Delete a scheduled task', 'section' => 'server',
        'question' => 'Delete the scheduled task', 'subject' => $request->param('name'),
        'consequence' => 'cron stops running it.',
        'action' => '/server/tasks/delete', 'field' => 'name', 'value' => $request->param('name'),
        'button' => 'Delete the task', 'back' => '/server/tasks',
    ], $operator),
);
