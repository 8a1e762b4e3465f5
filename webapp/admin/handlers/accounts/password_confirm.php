<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/accounts.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

// The old password stops working at once: asked first.
return static fn (Request $request, App $app): Page => operatorPage(static fn (Operator $operator): Page => view('accounts/confirm.html.twig', [
    'title' => 'New password',
    'section' => 'accounts',
    'question' => 'Give account “' . $request->param('username') . '” a new password?',
    'consequence' => 'Its current password stops working at once; the new one is shown once.',
    'action' => '/accounts/password',
    'button' => 'Make a new password',
    'username' => $request->param('username'),
    'error' => null,
], $operator));
