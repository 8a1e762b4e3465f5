<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/accounts.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\view;

return static fn (Request $request, App $app): Page => operatorPage(static fn (Operator $operator): Page => view('accounts/confirm.html.twig', [
    'title' => 'Delete an account',
    'section' => 'accounts',
    'question' => 'Delete account “' . $request->param('username') . '”?',
    'consequence' => 'Every device it owns stops working and is deleted with it. This cannot be undone.',
    'action' => '/accounts/delete',
    'button' => 'Delete the account and its devices',
    'username' => $request->param('username'),
    'error' => null,
], $operator));
