<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/server.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

// Asks before the panels move: this page's address stops working with the old name.
return static fn (Request $request, App $app): Page => operatorPage(
    static fn (Operator $operator): Page => view('server/confirm.html.twig', [
        'title' => 'Move the panels to another domain', 'section' => 'server',
        'question' => 'Serve the web site and both panels at', 'subject' => trim($request->param('hostname')),
        'consequence' => 'a new self-signed certificate replaces the current one, and you continue at the new address (point the name at this server first).',
        'action' => '/server/hostname', 'field' => 'hostname', 'value' => trim($request->param('hostname')),
        'button' => 'Move the panels', 'back' => '/server/hostname',
    ], $operator),
);
