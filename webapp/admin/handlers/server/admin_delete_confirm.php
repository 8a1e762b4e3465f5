<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

// Asks before an administrator is deleted or given a new password.
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => view('server/admin_confirm.html.twig', [
        'title' => 'Delete an administrator', 'section' => 'server', 'action' => 'delete',
        'username' => $request->param('username'),
    ], $operator),
);
